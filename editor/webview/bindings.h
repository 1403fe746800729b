#pragma once
// A set of script functions for the editor page. The owner binds it to each page the editor
// shows and deletes it as its concrete type.

namespace BrevaneQZ {

class Webview;

class Bindings {
public:
    // Registers this object's functions on the page's web view; called on the UI thread once the
    // browser is ready, before the page loads.
    virtual void Bind(Webview* webview) = 0;

protected:
    ~Bindings() = default;
};

}  // namespace BrevaneQZ
