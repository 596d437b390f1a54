#include "script/TextHistory.h"

namespace {

// False when the text does not fit with its terminator; a capacity of zero or
// below holds nothing.
bool CopyWhole(const std::u16string& source, char16_t* buffer, int capacity) {
    if (!buffer || capacity <= 0 || source.size() >= static_cast<std::size_t>(capacity)) return false;
    source.copy(buffer, source.size());
    buffer[source.size()] = 0;
    return true;
}

}  // namespace

void TextHistory::Add(std::u16string name, std::u16string text) {
    names_[nextId_] = std::move(name);
    texts_[nextId_] = std::move(text);
    ++nextId_;
}

bool TextHistory::Get(int id, char16_t* name, int nameCap, char16_t* text, int textCap) const {
    auto nameIt = names_.find(id);
    if (nameIt == names_.end() || !CopyWhole(nameIt->second, name, nameCap)) return false;
    auto textIt = texts_.find(id);
    return textIt != texts_.end() && CopyWhole(textIt->second, text, textCap);
}
