#pragma once
// The update notice's script functions. The page polls the process's update checker and passes
// on the user's three choices; every function answers with the checker's state after its effect,
// so the page always sees what its call did. A missing or wrongly typed argument changes nothing
// and still gets that answer.

#include "editor/webview/bindings.h"

#include <nlohmann/json.hpp>

namespace BrevaneQZ {

class UpdateChecker;
struct UpdateCheckResult;

// The reply object of every update function: "enabled", "checked", "updateAvailable" and "show"
// as booleans; "latestVersion", "downloadUrl" and "notes" filled only when an update is available;
// "canCheck" false in a build without an update host, so that the page can leave the notice's
// controls out where no check can ever run.
nlohmann::json updateCheckResultJson(const UpdateCheckResult& result, bool canCheck);

class UpdateBindings final : public Bindings {
public:
    // On the process's update checker, with this build's update host.
    UpdateBindings();
    // On another checker (tests).
    explicit UpdateBindings(UpdateChecker& checker, bool canCheck = true);

    // "getUpdateCheckResult", "setUpdateCheckEnabled", "remindUpdateLater", "skipUpdateVersion".
    void Bind(Webview* webview) override;

private:
    UpdateChecker& checker;
    const bool canCheck;
};

}  // namespace BrevaneQZ
