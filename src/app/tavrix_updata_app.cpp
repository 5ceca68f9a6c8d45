/*
 * Wires the app to the shared job state and to the window, disk, drive and system ports, all held
 * by reference so they must outlive it, and takes the HTTP client over.
 */
#include "app/tavrix_updata_app.h"

namespace tavrix {

TavrixUpdataApp::TavrixUpdataApp(UpdateState& s, std::unique_ptr<HttpPort> client, AppPorts ports,
                                 ServerEndpoints e)
    : state(s),
      httpClient(std::move(client)),
      window(ports.window),
      disk(ports.disk),
      drives(ports.drives),
      system(ports.system),
      endpoints(std::move(e)) {}

TavrixUpdataApp::~TavrixUpdataApp() { JoinWorker(); }

void TavrixUpdataApp::ShowStatus(std::string_view text) {
    statusText = text;
    window.SetControlText(kIdStatusLine, statusText);
}

}  // namespace tavrix
