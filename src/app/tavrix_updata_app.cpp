#include "app/tavrix_updata_app.h"

namespace tavrix {

TavrixUpdataApp::TavrixUpdataApp(UpdateState& s, std::unique_ptr<HttpPort> client,
                                 ServerEndpoints e)
    : state(s), httpClient(std::move(client)), endpoints(std::move(e)) {}

}  // namespace tavrix
