#pragma once
// The editor sizes of the controllers in this process: one entry per controller, made from the
// size file when the controller is initialised, replaced by the host project's size and by the
// open editor, dropped when the controller terminates. A reopened editor and the controller's
// state chunk thus get the size of that plug-in instance's last editor.

#include "ui_size.h"

#include "controller/controller_services.h"

#include <map>
#include <mutex>

namespace BrevaneQZ {

class BrevaneQZController;
class QzEditorView;

struct UiSizeEntry {
    UiSize size;
    QzEditorView* view = nullptr;  // the controller's open editor, not owned
};

// Every access holds the one mutex, and nothing else is locked while it is held; the size file is
// read outside it.
class UiSizeRegistry final : public EditorSizeRegistry {
public:
    using Owner = const BrevaneQZController*;

    // The file is read before the lock; an existing entry is left as it is.
    void loadUiSize(Owner owner) override;
    UiSize uiSizeFor(Owner owner) override;
    void storeUiSize(Owner owner, const UiSize& size) override;
    void eraseUiSize(Owner owner) override;

    // Copies the entry's size; false without an entry.
    bool lookup(Owner owner, UiSize& out) const;

    // The open editor of an entry; attaching needs an entry, detaching only clears this very view.
    void attachView(Owner owner, QzEditorView* view);
    void detachView(Owner owner, const QzEditorView* view);
    QzEditorView* viewFor(Owner owner) const;

private:
    mutable std::mutex mutex;
    std::map<Owner, UiSizeEntry> entries;  // guarded by mutex
};

// The process's registry, made on first use and destroyed at exit.
UiSizeRegistry& uiSizeRegistry();

}  // namespace BrevaneQZ
