#include "platform/win_messagebox.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace win {
namespace {

bool HasDisplay() {
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return false;
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver && std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0;
}

Uint32 BoxFlags(UINT type) {
    switch (type & 0xF0) {
        case MB_ICONERROR: return SDL_MESSAGEBOX_ERROR;
        case MB_ICONWARNING: return SDL_MESSAGEBOX_WARNING;
        default: return SDL_MESSAGEBOX_INFORMATION;
    }
}

}  // namespace

void WriteErrorLine(const char* text) {
    std::fprintf(stderr, "%s\n", text ? text : "");
    std::fflush(stderr);
}

int MessageBox(HWND, const char* text, const char* caption, UINT type) {
    if (!text) text = "";
    if (!caption) caption = "";
    WriteErrorLine((std::string(caption) + ": " + text).c_str());
    // The box has no owner window: the engine minimises its own window around it.
    if (HasDisplay()) SDL_ShowSimpleMessageBox(BoxFlags(type), caption, text, nullptr);
    return IDOK;
}

}  // namespace win
