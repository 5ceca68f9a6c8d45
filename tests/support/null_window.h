#pragma once
// A WindowPort that shows nothing and holds nothing: for runs of the core
// where no window matters (benchmarks, fuzz targets).

#include "ports/window_port.h"

namespace tavrix::test {

class NullWindow final : public WindowPort {
public:
    void EnableControl(int, bool) override {}
    void EnableClose(bool) override {}
    void SetProgress(int) override {}
    void StartTimer(int, std::chrono::milliseconds) override {}
    void StopTimer(int) override {}
    void SetControlText(int, std::string_view) override {}
    std::string ControlText(int) override { return {}; }
    void ShowMessageBox(MessageBoxKind, std::string_view) override {}
    void ResetRows(int) override {}
    void AppendRow(int, std::string_view) override {}
    void DeleteRow(int, int) override {}
    int RowCount(int) override { return 0; }
    std::string RowText(int, int) override { return {}; }
    int SelectedRow(int) override { return -1; }
    void SelectRow(int, int) override {}
};

}  // namespace tavrix::test
