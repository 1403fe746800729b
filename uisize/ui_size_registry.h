#pragma once
// The editor sizes of the controllers in this process: one entry per controller, made from the
// size file when the controller is initialised, replaced by the host project's size and by the
// open editor, dropped when the controller terminates. A reopened editor and the controller's
// state chunk thus get the size of that plug-in instance's last editor.

#include "ui_size.h"

#include <map>
#include <mutex>

namespace BrevaneQZ {

// Keys and handles only: the registry never calls into either.
class BrevaneQZController;
class QzEditorView;

// The process-wide editor sizes as a controller reaches them: one entry per controller, made
// from the size file.
class EditorSizeRegistry {
public:
    // Makes the controller's entry from the size file unless it has one.
    virtual void loadUiSize(const BrevaneQZController* owner) = 0;
    // The entry's size; without an entry, the size file's.
    virtual UiSize uiSizeFor(const BrevaneQZController* owner) = 0;
    // Replaces the entry's size, sanitised; dropped without an entry.
    virtual void storeUiSize(const BrevaneQZController* owner, const UiSize& size) = 0;
    virtual void eraseUiSize(const BrevaneQZController* owner) = 0;

protected:
    ~EditorSizeRegistry() = default;
};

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
