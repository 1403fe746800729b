/*
 * Maps each controller to its last editor size and its open view, behind one mutex. Only
 * loadUiSize creates an entry, so it has to precede storeUiSize and attachView, which silently do
 * nothing for an unknown owner.
 */
#include "ui_size_registry.h"

namespace BrevaneQZ {

void UiSizeRegistry::loadUiSize(Owner owner) {
    const UiSize size = readUiSizeFile();
    std::lock_guard lock(mutex);
    entries.try_emplace(owner, UiSizeEntry{size});
}

UiSize UiSizeRegistry::uiSizeFor(Owner owner) {
    UiSize size;
    if (lookup(owner, size)) return size;
    // Runs after lookup has released the mutex, and adds no entry for the owner.
    return readUiSizeFile();
}

void UiSizeRegistry::storeUiSize(Owner owner, const UiSize& size) {
    const UiSize sane = sanitizeUiSize(size);
    std::lock_guard lock(mutex);
    if (auto it = entries.find(owner); it != entries.end()) it->second.size = sane;
}

void UiSizeRegistry::eraseUiSize(Owner owner) {
    std::lock_guard lock(mutex);
    entries.erase(owner);
}

bool UiSizeRegistry::lookup(Owner owner, UiSize& out) const {
    std::lock_guard lock(mutex);
    const auto it = entries.find(owner);
    if (it == entries.end()) return false;
    out = it->second.size;
    return true;
}

void UiSizeRegistry::attachView(Owner owner, QzEditorView* view) {
    std::lock_guard lock(mutex);
    if (auto it = entries.find(owner); it != entries.end()) it->second.view = view;
}

void UiSizeRegistry::detachView(Owner owner, const QzEditorView* view) {
    std::lock_guard lock(mutex);
    // If a new editor attached before the old one detached, the entry already holds the new
    // pointer; the comparison keeps the late detach from clearing it.
    if (auto it = entries.find(owner); it != entries.end() && it->second.view == view) it->second.view = nullptr;
}

QzEditorView* UiSizeRegistry::viewFor(Owner owner) const {
    std::lock_guard lock(mutex);
    const auto it = entries.find(owner);
    return it == entries.end() ? nullptr : it->second.view;
}

UiSizeRegistry& uiSizeRegistry() {
    static UiSizeRegistry registry;
    return registry;
}

}  // namespace BrevaneQZ
