#include "update_bindings.h"

#include "editor/webview/webview.h"
#include "update/update_checker.h"
#include "update/update_fetch.h"

#include <string>

namespace BrevaneQZ {

using Json = nlohmann::json;

namespace {

// The first argument, or null when there is none; later ones are ignored.
const Json* firstArgument(const Json& arguments) {
    return arguments.is_array() && !arguments.empty() ? &arguments.front() : nullptr;
}

}  // namespace

Json updateCheckResultJson(const UpdateCheckResult& result, bool canCheck) {
    const auto offered = [&](const std::string& text) { return result.updateAvailable ? text : std::string(); };
    Json reply = Json::object();
    reply["canCheck"] = canCheck;
    reply["enabled"] = result.enabled;
    reply["checked"] = result.checked;
    reply["updateAvailable"] = result.updateAvailable;
    reply["show"] = result.show;
    reply["latestVersion"] = offered(result.latestVersion);
    reply["downloadUrl"] = offered(result.downloadUrl);
    reply["notes"] = offered(result.notes);
    return reply;
}

UpdateBindings::UpdateBindings() : UpdateBindings(UpdateChecker::instance(), *updateHostName() != '\0') {}

UpdateBindings::UpdateBindings(UpdateChecker& checker, bool canCheck) : checker(checker), canCheck(canCheck) {}

void UpdateBindings::Bind(Webview* webview) {
    UpdateChecker* const c = &checker;
    // Each answer is taken after the effect; none waits for the network.
    const auto reply = [c, can = canCheck] { return updateCheckResultJson(c->result(), can); };
    webview->BindScriptFunction("getUpdateCheckResult",
                                [reply](Webview*, int64_t, const std::string&, const Json&) { return reply(); });
    webview->BindScriptFunction("setUpdateCheckEnabled",
                                [c, reply](Webview*, int64_t, const std::string&, const Json& arguments) {
                                    const Json* enabled = firstArgument(arguments);
                                    if (enabled && enabled->is_boolean()) c->setEnabled(enabled->get<bool>());
                                    return reply();
                                });
    webview->BindScriptFunction("remindUpdateLater", [c, reply](Webview*, int64_t, const std::string&, const Json&) {
        c->remindLater();
        return reply();
    });
    webview->BindScriptFunction("skipUpdateVersion",
                                [c, reply](Webview*, int64_t, const std::string&, const Json& arguments) {
                                    // The checker ignores a text that is not a valid version.
                                    const Json* version = firstArgument(arguments);
                                    if (version && version->is_string())
                                        c->skipVersion(version->get_ref<const std::string&>());
                                    return reply();
                                });
}

}  // namespace BrevaneQZ
