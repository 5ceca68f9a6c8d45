#include "qt/update_window.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QPushButton>
#include <thread>

namespace tavrix::qt {

UpdateWindow::UpdateWindow(std::unique_ptr<HttpPort> http, DiskPort& disk, DriveTable& drives, SystemPort& system,
                           ServerEndpoints endpoints)
    : window(dialog, drives), app(std::move(http), AppPorts{window, disk, drives, system}, std::move(endpoints)) {
    QObject::connect(dialog.updateButton, &QPushButton::clicked, &dialog, [this] { app.OnUpdateClicked(); });
    // The user's choice only; rows the app selects itself do not come back.
    QObject::connect(dialog.diskList, &QComboBox::activated, &dialog, [this](int) { app.OnDiskSelChange(); });
    dialog.mayClose = [this] { return app.CanClose(); };
    window.SetTimerHandler([this](int id) { app.OnTimer(id); });
}

UpdateWindow::~UpdateWindow() { Finish(); }

void UpdateWindow::Start() {
    // Watching first: a volume mounted while the scan runs is not missed.
    // Its notice is handled after the scan, which lists it at most once.
    watch_ = app.Drives().Watch([this](const VolumeNotice& notice) {
        window.Post([this, notice] { app.OnVolumeNotice(notice); });
    });
    dialog.show();
    app.OnInitDialog();
}

void UpdateWindow::Finish() {
    watch_.reset();
    while (app.WorkerActive()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    app.JoinWorker();
}

}  // namespace tavrix::qt
