/*
 * Emulates the Windows window API on SDL for a single registered class and a single window, owned
 * by the thread that created it. The owner's queue source polls SDL in Collect, turns SDL events
 * into posted Windows messages, and on the same pass runs messages sent from other threads, shows
 * frames drawn on other threads, applies a deferred cursor state and fires due timers; all of
 * these wait in a shared State under StateLock. Other threads wake the owner by pushing one custom
 * SDL doorbell event. Frames are shown either through an SDL renderer texture or straight into the
 * window surface, centred between bars. InitVideo must succeed before a window can be created, and
 * CreateWindowEx calls it.
 */
#include "platform/win_window.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/win_frame_blit.h"
#include "platform/win_frame_handover.h"
#include "platform/win_present.h"
#include "platform/win_threads.h"

namespace win {

// Fields marked "owner" are touched only by the owner thread; the rest are
// guarded by StateLock().
class Window {
public:
    // Copied from the registered class when the window is created; called by DispatchMessage, by
    // Send on the owner and by CallProcedure.
    WNDPROC procedure = nullptr;
    // The creating thread: only it may show, move, retitle or destroy the window, and only it
    // touches the SDL objects below.
    ThreadId owner = 0;
    SDL_Window* sdl = nullptr;           // owner
    SDL_Renderer* renderer = nullptr;    // owner
    SDL_Texture* texture = nullptr;      // owner
    int textureWidth = 0;                // owner
    int textureHeight = 0;               // owner
    // Without a GPU the frames go straight to the window's own pixels: the
    // last frame (kept to paint again), and where it was put on which surface
    // (the bars around it are painted only when that changes).
    bool surfacePath = false;            // owner
    // Pixels of the last frame, frameWidth by frameHeight, rows packed without padding, so each
    // row is frameWidth * 4 bytes.
    std::vector<std::uint32_t> frame;    // owner
    int frameWidth = 0;                  // owner
    int frameHeight = 0;                 // owner
    // Compared with the surface of the next paint: a different surface, or a different place,
    // makes the next paint cover the whole window.
    SDL_Surface* paintedSurface = nullptr;  // owner
    BlitRect painted;                    // owner
    bool barsPainted = false;            // owner
    // Without caption bits the window is shown full screen; WS_VISIBLE tracks whether it was
    // shown.
    DWORD style = 0;
    DWORD exStyle = 0;
    std::string title;
    // The windowed position in screen pixels; kept while in full screen, and added to the pointer
    // to make screen coordinates.
    int x = 0;
    int y = 0;
    // The size asked for by the program; GetWindowRect and GetClientRect report it even when the
    // SDL window covers the desktop.
    int clientWidth = 0;
    int clientHeight = 0;
    // Set both by SDL events and by ShowWindow; while set, GetClientRect reports an empty area.
    bool minimized = false;
    bool topMost = false;
};

namespace {

// Used by DefWindowProc to close the window on Alt+F4.
constexpr int VK_F4 = 0x73;
constexpr DWORD kDirectX9Version = 0x00040009;

// due is an absolute timeGetTime value in milliseconds and is compared by unsigned difference, so
// it keeps working when the clock wraps.
struct Timer {
    HWND window;
    UINT_PTR id;
    DWORD interval;
    DWORD due;
};

// A message sent from a thread other than the owner; the sender waits on
// `done` unless it is a notification.
struct SentMessage {
    MSG msg;
    // For a notification the sender does not wait and the result is not read.
    bool notify = false;
    // Set by the owner once the procedure has run, or by DestroyWindow when the window goes with
    // the message still queued, leaving result at 0.
    Event done{true, false};
    LRESULT result = 0;
};

// The one shared instance, reached through S(); every field is read and written under StateLock().
struct State {
    // Registered class.
    ATOM atom = 0;
    std::string className;
    WNDPROC classProcedure = nullptr;
    HICON icon;
    HICON smallIcon;

    // Null when no window exists; a handle is live only while it equals this pointer.
    Window* window = nullptr;
    std::vector<Timer> timers;
    // Messages sent from other threads, run in order by the owner's Collect.
    std::deque<std::shared_ptr<SentMessage>> sent;

    // Caches for other threads.
    int pointerX = 0;  // back-buffer pixels
    int pointerY = 0;

    // Frames: the size of the last presented one, and the hand-over of frames
    // drawn on other threads.
    int frameWidth = 0;
    int frameHeight = 0;
    FrameHandover frames;

    // ShowCursor's counter; the cursor is shown while it is 0 or more.
    int showCount = 0;
    // Set when ShowCursor ran off the owner thread; the owner's Collect applies the count and
    // clears it.
    bool cursorDirty = false;

    // The end of the session was asked for before the window existed.
    bool endSessionPending = false;
    // Why InitVideo failed last.
    std::string videoFailure;
};

// A function-local static, so the lock exists on first use whatever the order of static
// initialisation.
std::mutex& StateLock() {
    static std::mutex lock;
    return lock;
}

State& S() {
    static State state;
    return state;
}

// Set last by InitVideo; until then Collect polls no SDL events and WaitExternal sleeps in short
// steps.
std::atomic<bool> videoStarted{false};
// The SDL event type registered for waking the owner; 0 means none was registered, and Wake then
// does nothing.
std::atomic<Uint32> doorbellEvent{0};
// Keeps at most one doorbell in SDL's queue; cleared when Collect drains it or when pushing it
// fails.
std::atomic<bool> doorbellPending{false};
// Down state per virtual key, updated by DispatchMessage and read by GetKeyState; static storage,
// so every key starts up.
std::atomic<std::uint8_t> keyStates[256];

// False for a null window too, so one test covers both "no such window" and "not the owner".
bool IsOwnerThread(const Window* w) { return w && w->owner == GetCurrentThreadId(); }

// The live window for a handle, or null; caller holds StateLock().
Window* LiveLocked(HWND hwnd) {
    // At most one window exists, so a handle is live only when it equals S().window; a handle to a
    // destroyed window gives null and is never dereferenced.
    Window* w = S().window;
    return (w && hwnd == w) ? w : nullptr;
}

// A style that has either caption bit counts as windowed.
bool IsFullScreenStyle(DWORD style) { return (style & WS_CAPTION) == 0; }

// --- Queue source ----------------------------------------------------------

class WindowQueueSource : public QueueSource {
public:
    void Collect() override;
    void WaitExternal(DWORD milliseconds) override;
    // Makes SDL_WaitEvent in WaitExternal return. The exchange lets only the first of several
    // wakes push an event until Collect drains it.
    void Wake() override {
        Uint32 type = doorbellEvent.load();
        if (type == 0 || doorbellPending.exchange(true)) return;
        SDL_Event event;
        SDL_zero(event);
        event.type = type;
        // If the push fails the flag is cleared so that a later Wake can try again.
        if (SDL_PushEvent(&event) != 1) doorbellPending = false;
    }
};

WindowQueueSource& Source() {
    static WindowQueueSource source;
    return source;
}

// --- Drawing ---------------------------------------------------------------

SDL_Rect ToSdl(const BlitRect& r) { return SDL_Rect{r.x, r.y, r.w, r.h}; }

// The driver SDL picked can be one with no visible output; both EnsurePresenter and
// NoDisplayReason check for that.
bool IsHeadlessDriver() {
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
}

// The renderer draws through OpenGL that a software rasterizer runs (no GPU:
// a virtual machine, a virtual X server). Asked of the renderer's context,
// which is current on the calling thread.
bool IsSoftwareGl(SDL_Renderer* renderer) {
    SDL_RendererInfo info;
    // Only renderers whose name starts with "opengl" are examined; any other, or a failed query,
    // counts as not software.
    if (SDL_GetRendererInfo(renderer, &info) != 0 || !info.name || std::strncmp(info.name, "opengl", 6) != 0)
        return false;
    using GetString = const unsigned char* (*)(unsigned int);
    constexpr unsigned int kGlRenderer = 0x1F01;
    // glGetString is looked up through SDL, and the renderer string it returns is searched for the
    // listed software rasterizer names.
    auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    const char* name = getString ? reinterpret_cast<const char*>(getString(kGlRenderer)) : nullptr;
    if (!name) return false;
    for (const char* software : {"llvmpipe", "softpipe", "Software Rasterizer", "SWR"}) {
        if (std::strstr(name, software)) return true;
    }
    return false;
}

bool IsSoftwareRenderer(SDL_Renderer* renderer) {
    SDL_RendererInfo info;
    return SDL_GetRendererInfo(renderer, &info) == 0 && info.name && std::strcmp(info.name, "software") == 0;
}

// Chooses how frames are shown: a GPU renderer where there is one, else the
// window's own pixels (surfacePath).
bool EnsurePresenter(Window* w) {
    // The choice is made once per window: a renderer or the surface path, once set, is kept.
    if (w->renderer || w->surfacePath) return true;
    // Scaled textures are filtered linearly when letterboxed.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
    // The window's pixels are plain memory, not a texture of an emulated GPU.
    auto useSurface = [w] {
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        w->surfacePath = true;
        return true;
    };
    // Without a display there is no GPU to try.
    if (IsHeadlessDriver()) return useSurface();
    // True when the SDL_RENDER_DRIVER hint is set; then a software renderer is accepted, never
    // swapped for the surface path.
    const bool driverChosen = SDL_GetHint(SDL_HINT_RENDER_DRIVER) != nullptr;
    w->renderer = SDL_CreateRenderer(w->sdl, -1, 0);
    // The frames are drawn in software already: emulated GL, or SDL's own
    // software renderer, would only add passes (a texture upload, a clear of
    // the whole window, a blit) to show them, so they go to the window's
    // pixels in one pass instead, unless the user chose a driver.
    if (w->renderer && !driverChosen && (IsSoftwareGl(w->renderer) || IsSoftwareRenderer(w->renderer))) {
        SDL_DestroyRenderer(w->renderer);
        w->renderer = nullptr;
    }
    // Traced: no renderer and no chosen driver gives the surface path; a chosen driver that failed
    // gets SDL's software renderer; false is returned only when that also fails.
    if (!w->renderer && !driverChosen) return useSurface();
    if (!w->renderer) w->renderer = SDL_CreateRenderer(w->sdl, -1, SDL_RENDERER_SOFTWARE);
    return w->renderer != nullptr;
}

// Which rows of the last frame differ from the frame before it.
struct RowChange {
    // The defaults mean every row: any true, first 0, last -1 for the last row.
    bool any = true;
    int first = 0;
    int last = -1;  // -1: to the last row
};

// Owner thread: puts the last frame into the window's pixels and sends them
// to the display: the part its changed rows reach, or, when the bars around
// it must be painted (a new surface, a new place), the whole window.
void PaintSurface(Window* w, RowChange change = RowChange{}) {
    SDL_Surface* surface = SDL_GetWindowSurface(w->sdl);
    if (!surface) return;
    const BlitRect place = Letterbox(surface->w, surface->h, w->frameWidth, w->frameHeight);
    // The whole window is repainted when the bars were never painted, when SDL returned another
    // surface, or when the frame's place moved; otherwise, if no row changed, nothing is sent.
    const bool whole = !w->barsPainted || surface != w->paintedSurface || place != w->painted;
    if (!whole && !change.any) return;
    // A whole repaint copies every row, whatever rows changed.
    if (whole) change = RowChange{};
    BlitRect sent = place;
    const Uint32 format = surface->format->format;
    // These two 32-bit formats take the frame's pixels as they are, so PutFrame writes only the
    // changed rows and reports the area it wrote in sent.
    if (format == SDL_PIXELFORMAT_RGB888 || format == SDL_PIXELFORMAT_ARGB8888) {
        // If a needed lock fails nothing is painted and nothing is recorded.
        if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
        const PixelArea area{static_cast<std::uint32_t*>(surface->pixels), surface->w, surface->h, surface->pitch};
        if (whole) FillBars(area, place);
        // With no frame yet, the area is filled as bars around an empty place.
        if (w->frame.empty()) {
            FillBars(area, BlitRect{});
        } else {
            sent = PutFrame(area, place, w->frame.data(), w->frameWidth, w->frameHeight, w->frameWidth * 4,
                            change.first, change.last);
        }
        if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    } else {
        // A display of another pixel format: SDL converts (and scales).
        SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
        if (!w->frame.empty()) {
            SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(w->frame.data(), w->frameWidth, w->frameHeight,
                                                                     32, w->frameWidth * 4, SDL_PIXELFORMAT_RGB888);
            if (source) {
                SDL_Rect dest = ToSdl(place);
                SDL_BlitScaled(source, nullptr, surface, &dest);
                SDL_FreeSurface(source);
            }
        }
    }
    // Only the written area goes to the display unless the whole window was painted.
    const SDL_Rect rect = whole ? SDL_Rect{0, 0, surface->w, surface->h} : ToSdl(sent);
    SDL_UpdateWindowSurfaceRects(w->sdl, &rect, 1);
    // Recorded so that the next call can tell whether the bars must be painted again.
    w->paintedSurface = surface;
    w->painted = place;
    w->barsPainted = true;
}

// Owner thread: draws the current frame (or black) into the window, whole.
void Redraw(Window* w) {
    if (!w->sdl || !EnsurePresenter(w)) return;
    if (w->surfacePath) {
        // Exposure or resizing can lose the window's pixels, so the bars and every row are painted
        // again.
        w->barsPainted = false;
        PaintSurface(w);
        return;
    }
    SDL_SetRenderDrawColor(w->renderer, 0, 0, 0, 255);
    SDL_RenderClear(w->renderer);
    if (w->texture) {
        int outW = 0, outH = 0;
        SDL_GetRendererOutputSize(w->renderer, &outW, &outH);
        // Letterbox gives the frame's place within the renderer's output; the black clear above
        // fills the bars.
        SDL_Rect dest = ToSdl(Letterbox(outW, outH, w->textureWidth, w->textureHeight));
        SDL_RenderCopy(w->renderer, w->texture, nullptr, &dest);
    }
    SDL_RenderPresent(w->renderer);
}

// Owner thread: shows a frame whose pixels are valid only during the call.
void ShowPixels(Window* w, const std::uint32_t* pixels, int width, int height, int pitchBytes) {
    if (!w->sdl || !EnsurePresenter(w)) return;
    if (w->surfacePath) {
        // Kept to paint again; only the rows that changed are copied and shown.
        const bool sameSize = w->frameWidth == width && w->frameHeight == height;
        w->frame.resize(std::size_t(width) * std::size_t(height));
        // Starts with no changed row; if only rows 3 and 7 differ, first is 3 and last is 7, and
        // rows 4 to 6 are sent as well.
        RowChange change{false, -1, -1};
        for (int row = 0; row < height; ++row) {
            std::uint32_t* kept = w->frame.data() + std::size_t(row) * std::size_t(width);
            const auto* source = reinterpret_cast<const unsigned char*>(pixels) +
                                 std::size_t(row) * std::size_t(pitchBytes);
            if (sameSize && std::memcmp(kept, source, std::size_t(width) * 4) == 0) continue;
            std::memcpy(kept, source, std::size_t(width) * 4);
            if (!change.any) change.first = row;
            change.any = true;
            change.last = row;
        }
        w->frameWidth = width;
        w->frameHeight = height;
        PaintSurface(w, change);
        return;
    }
    // The texture is made again on a size change; if that fails the sizes become 0 and Redraw
    // shows black.
    if (!w->texture || w->textureWidth != width || w->textureHeight != height) {
        if (w->texture) SDL_DestroyTexture(w->texture);
        w->texture = SDL_CreateTexture(w->renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, width,
                                       height);
        w->textureWidth = w->texture ? width : 0;
        w->textureHeight = w->texture ? height : 0;
    }
    if (w->texture) SDL_UpdateTexture(w->texture, nullptr, pixels, pitchBytes);
    Redraw(w);
}

// Owner thread: shows a frame kept in a buffer the window may keep (it gets
// the window's previous buffer back in exchange).
void ShowFrame(Window* w, std::vector<std::uint32_t>* frame, int width, int height) {
    if (!w->sdl || !EnsurePresenter(w)) return;
    if (!w->surfacePath) {
        ShowPixels(w, frame->data(), width, height, width * 4);
        return;
    }
    // All rows count as changed unless the kept frame has the same size, in which case ChangedRows
    // narrows them.
    RowChange change;
    if (w->frameWidth == width && w->frameHeight == height && w->frame.size() == frame->size()) {
        change.any = ChangedRows(frame->data(), w->frame.data(), width, height, &change.first, &change.last);
    }
    // The window keeps the caller's buffer and hands its previous one back through frame, so the
    // buffers are reused, not copied.
    w->frame.swap(*frame);
    w->frameWidth = width;
    w->frameHeight = height;
    PaintSurface(w, change);
}

// The frame sink: any thread. The owner shows the frame at once; others leave
// a copy and wake the owner.
void ReceiveFrame(HWND hwnd, const std::uint32_t* pixels, int width, int height, int pitchBytes) {
    // The pitch must cover at least one row of width 32-bit pixels.
    if (!pixels || width <= 0 || height <= 0 || pitchBytes < width * 4) return;
    Window* w;
    {
        std::lock_guard<std::mutex> guard(StateLock());
        // A null handle means the current window.
        w = hwnd ? LiveLocked(hwnd) : S().window;
        if (!w) return;
        // Recorded before the thread test so that NotePointer maps the pointer against the newest
        // frame size, whichever thread drew it.
        S().frameWidth = width;
        S().frameHeight = height;
        if (!IsOwnerThread(w)) {
            S().frames.Put(pixels, width, height, pitchBytes);
            w = nullptr;
        }
    }
    if (w) {
        ShowPixels(w, pixels, width, height, pitchBytes);
    } else {
        // Woken after the lock is released; Wake takes no lock itself.
        Source().Wake();
    }
}

// --- SDL events to messages --------------------------------------------------

int VirtualKey(SDL_Keycode key) {
    // Letters map to upper-case ASCII (SDLK_c gives 'C'), digits to '0' to '9', F1 to F12 and
    // keypad 1 to 9 by offset; any other key gives 0, which TranslateKey drops.
    if (key >= SDLK_a && key <= SDLK_z) return 'A' + (key - SDLK_a);
    if (key >= SDLK_0 && key <= SDLK_9) return '0' + (key - SDLK_0);
    if (key >= SDLK_F1 && key <= SDLK_F12) return VK_F1 + (key - SDLK_F1);
    if (key >= SDLK_KP_1 && key <= SDLK_KP_9) return VK_NUMPAD0 + 1 + (key - SDLK_KP_1);
    switch (key) {
    case SDLK_KP_0: return VK_NUMPAD0;
    case SDLK_RETURN: case SDLK_KP_ENTER: return VK_RETURN;
    case SDLK_ESCAPE: return VK_ESCAPE;
    case SDLK_SPACE: return VK_SPACE;
    case SDLK_BACKSPACE: return VK_BACK;
    case SDLK_TAB: return VK_TAB;
    case SDLK_LSHIFT: case SDLK_RSHIFT: return VK_SHIFT;
    case SDLK_LCTRL: case SDLK_RCTRL: return VK_CONTROL;
    case SDLK_LALT: case SDLK_RALT: return VK_MENU;
    case SDLK_PAUSE: return VK_PAUSE;
    case SDLK_PAGEUP: return VK_PRIOR;
    case SDLK_PAGEDOWN: return VK_NEXT;
    case SDLK_END: return VK_END;
    case SDLK_HOME: return VK_HOME;
    case SDLK_LEFT: return VK_LEFT;
    case SDLK_UP: return VK_UP;
    case SDLK_RIGHT: return VK_RIGHT;
    case SDLK_DOWN: return VK_DOWN;
    case SDLK_INSERT: return VK_INSERT;
    case SDLK_DELETE: return VK_DELETE;
    case SDLK_KP_MULTIPLY: return VK_MULTIPLY;
    case SDLK_KP_PLUS: return VK_ADD;
    case SDLK_KP_MINUS: return VK_SUBTRACT;
    case SDLK_KP_PERIOD: return VK_DECIMAL;
    case SDLK_KP_DIVIDE: return VK_DIVIDE;
    default: return 0;
    }
}

void Post(Window* w, UINT message, WPARAM wParam, LPARAM lParam) {
    MSG msg;
    msg.hwnd = w;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    PostQueuedMessage(w->owner, msg);
}

// Reads SDL's current button and modifier state, not the state stored in the event.
WPARAM MouseKeyFlags() {
    Uint32 buttons = SDL_GetMouseState(nullptr, nullptr);
    SDL_Keymod mod = SDL_GetModState();
    WPARAM flags = 0;
    if (buttons & SDL_BUTTON_LMASK) flags |= MK_LBUTTON;
    if (buttons & SDL_BUTTON_RMASK) flags |= MK_RBUTTON;
    if (buttons & SDL_BUTTON_MMASK) flags |= MK_MBUTTON;
    if (buttons & SDL_BUTTON_X1MASK) flags |= MK_XBUTTON1;
    if (buttons & SDL_BUTTON_X2MASK) flags |= MK_XBUTTON2;
    if (mod & KMOD_CTRL) flags |= MK_CONTROL;
    if (mod & KMOD_SHIFT) flags |= MK_SHIFT;
    return flags;
}

// Each coordinate is cut to 16 bits: a pointer 5 pixels left of the back buffer gives x -5, sent
// as 0xFFFB, so receivers must read the words as signed.
LPARAM PointParam(POINT p) { return MAKELPARAM(WORD(p.x), WORD(p.y)); }

// Notes the pointer at a window point and gives the point in back-buffer
// pixels. In full screen on a screen of another shape the back buffer lies
// between black bars: the cursor position, which the game polls and a press
// acts on, is then the nearest back-buffer pixel, so that the screen's edge
// reaches the picture's; the messages get the exact point, beyond the back
// buffer's edges, so that motion within a bar, where the nearest pixel stays
// the same, still counts as motion and keeps the cursor shown.
POINT NotePointer(Window* w, int x, int y) {
    std::lock_guard<std::mutex> guard(StateLock());
    int areaW = 0, areaH = 0;
    SDL_GetWindowSize(w->sdl, &areaW, &areaH);
    const int frameW = S().frameWidth > 0 ? S().frameWidth : w->clientWidth;
    const int frameH = S().frameHeight > 0 ? S().frameHeight : w->clientHeight;
    // The exact point may lie outside 0 to frameW - 1 when the pointer is over a bar;
    // NearestFramePixel brings it onto the back buffer for the cursor cache.
    const FramePoint exact = AreaToFrame(Letterbox(areaW, areaH, frameW, frameH), frameW, frameH, x, y);
    const FramePoint nearest = NearestFramePixel(exact, frameW, frameH);
    S().pointerX = nearest.x;
    S().pointerY = nearest.y;
    POINT p;
    p.x = exact.x;
    p.y = exact.y;
    return p;
}

void TranslateKey(Window* w, const SDL_KeyboardEvent& key) {
    int vk = VirtualKey(key.keysym.sym);
    if (vk == 0) return;
    bool down = key.type == SDL_KEYDOWN;
    // Any key held with Alt, and Alt itself, is a system key; F10 is one too. Traced: Alt+F4
    // pressed gives WM_SYSKEYDOWN with VK_F4 and kKeyParamAlt, which DefWindowProc turns into
    // WM_CLOSE.
    bool alt = (key.keysym.mod & KMOD_ALT) != 0 || vk == VK_MENU;
    bool system = alt || vk == VK_F10;
    // Bit 0 is a repeat count of 1; the Alt flag is set only on presses, and the repeat flag on
    // auto-repeats and on every release.
    LPARAM lParam = 1;
    if (key.keysym.mod & KMOD_CTRL) lParam |= kKeyParamCtrl;
    if (key.keysym.mod & KMOD_SHIFT) lParam |= kKeyParamShift;
    if (alt && down) lParam |= kKeyParamAlt;
    if (key.repeat || !down) lParam |= kKeyParamRepeat;
    if (!down) lParam |= kKeyParamUp;
    // The modifier's own key: its state is the event's, not the one before it.
    if (vk == VK_CONTROL) lParam = down ? (lParam | kKeyParamCtrl) : (lParam & ~kKeyParamCtrl);
    if (vk == VK_SHIFT) lParam = down ? (lParam | kKeyParamShift) : (lParam & ~kKeyParamShift);
    UINT message = down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
    Post(w, message, WPARAM(vk), lParam);
}

void TranslateWindowEvent(Window* w, const SDL_WindowEvent& event) {
    switch (event.event) {
    case SDL_WINDOWEVENT_CLOSE:
        Post(w, WM_CLOSE, 0, 0);
        break;
    // On focus gain the application is activated before the window; on loss the window is
    // deactivated first, then the application, then focus is taken away.
    case SDL_WINDOWEVENT_FOCUS_GAINED:
        Post(w, WM_ACTIVATEAPP, 1, 0);
        Post(w, WM_ACTIVATE, WA_ACTIVE, 0);
        Post(w, WM_SETFOCUS, 0, 0);
        break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
        Post(w, WM_ACTIVATE, WA_INACTIVE, 0);
        Post(w, WM_ACTIVATEAPP, 0, 0);
        Post(w, WM_KILLFOCUS, 0, 0);
        break;
    case SDL_WINDOWEVENT_MINIMIZED: {
        // minimized is read by other threads through IsIconic and GetClientRect, hence the lock.
        std::lock_guard<std::mutex> guard(StateLock());
        w->minimized = true;
        break;
    }
    case SDL_WINDOWEVENT_RESTORED:
    case SDL_WINDOWEVENT_MAXIMIZED: {
        std::lock_guard<std::mutex> guard(StateLock());
        w->minimized = false;
        break;
    }
    case SDL_WINDOWEVENT_MOVED:
        // In full screen the window sits at 0,0, so moves are not stored and the windowed position
        // survives for a return to a caption style.
        if (!IsFullScreenStyle(w->style)) {
            std::lock_guard<std::mutex> guard(StateLock());
            w->x = event.data1;
            w->y = event.data2;
        }
        break;
    case SDL_WINDOWEVENT_EXPOSED:
    case SDL_WINDOWEVENT_SIZE_CHANGED:
        // Repaints the whole window, bars included.
        Redraw(w);
        break;
    default:
        break;
    }
}

void TranslateEvent(Window* w, const SDL_Event& event) {
    // Window and key events of other SDL windows are ignored; key events with window ID 0, sent
    // with no focused window, are still taken.
    Uint32 id = SDL_GetWindowID(w->sdl);
    switch (event.type) {
    // Quitting SDL is treated like the close button.
    case SDL_QUIT:
        Post(w, WM_CLOSE, 0, 0);
        break;
    case SDL_WINDOWEVENT:
        if (event.window.windowID == id) TranslateWindowEvent(w, event.window);
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        if (event.key.windowID == id || event.key.windowID == 0) TranslateKey(w, event.key);
        break;
    case SDL_MOUSEMOTION: {
        POINT p = NotePointer(w, event.motion.x, event.motion.y);
        Post(w, WM_MOUSEMOVE, MouseKeyFlags(), PointParam(p));
        break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        bool down = event.type == SDL_MOUSEBUTTONDOWN;
        POINT p = NotePointer(w, event.button.x, event.button.y);
        WPARAM flags = MouseKeyFlags();
        switch (event.button.button) {
        case SDL_BUTTON_LEFT: Post(w, down ? WM_LBUTTONDOWN : WM_LBUTTONUP, flags, PointParam(p)); break;
        case SDL_BUTTON_RIGHT: Post(w, down ? WM_RBUTTONDOWN : WM_RBUTTONUP, flags, PointParam(p)); break;
        case SDL_BUTTON_MIDDLE: Post(w, down ? WM_MBUTTONDOWN : WM_MBUTTONUP, flags, PointParam(p)); break;
        case SDL_BUTTON_X1:
        case SDL_BUTTON_X2: {
            WORD which = event.button.button == SDL_BUTTON_X1 ? XBUTTON1 : XBUTTON2;
            // The button goes in the high word: X1 gives 0x00010000 combined with the key flags.
            Post(w, down ? WM_XBUTTONDOWN : WM_XBUTTONUP, (WPARAM(which) << 16) | flags, PointParam(p));
            break;
        }
        default: break;
        }
        break;
    }
    case SDL_MOUSEWHEEL: {
        int notches = event.wheel.y;
        if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) notches = -notches;
        if (notches == 0) break;
        // Flipped wheels are negated, then one notch is 120 and the total is clamped to 16 signed
        // bits: 2 notches down give -240, put in wParam's high word.
        WORD delta = WORD(std::int16_t(std::clamp(notches * WHEEL_DELTA, -32768, 32767)));
        POINT screen;
        {
            std::lock_guard<std::mutex> guard(StateLock());
            // Unlike the other mouse messages, the wheel point is in screen coordinates: the
            // window position plus the cached pointer pixel.
            screen.x = w->x + S().pointerX;
            screen.y = w->y + S().pointerY;
        }
        Post(w, WM_MOUSEWHEEL, (WPARAM(delta) << 16) | MouseKeyFlags(), PointParam(screen));
        break;
    }
    default:
        break;
    }
}

// Owner thread: runs the procedure for a message sent from elsewhere.
LRESULT CallProcedure(const MSG& msg) {
    // The window is looked up again because it may have been destroyed after the message was
    // queued; the result is then 0.
    WNDPROC procedure = nullptr;
    {
        std::lock_guard<std::mutex> guard(StateLock());
        Window* w = LiveLocked(msg.hwnd);
        if (w) procedure = w->procedure;
    }
    return procedure ? procedure(msg.hwnd, msg.message, msg.wParam, msg.lParam) : 0;
}

void WindowQueueSource::Collect() {
    Window* w;
    {
        std::lock_guard<std::mutex> guard(StateLock());
        w = S().window;
        // On another thread SDL events are still drained but dropped, and nothing queued for the
        // owner is run.
        if (!IsOwnerThread(w)) w = nullptr;
    }
    if (videoStarted) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            // Doorbell events only wake the wait; they are swallowed here, and a later Wake may
            // push another.
            if (event.type == doorbellEvent.load()) {
                doorbellPending = false;
                continue;
            }
            if (w) TranslateEvent(w, event);
        }
    }
    if (!w) return;

    // One message is taken at a time and run outside the lock, so its procedure may send, post or
    // destroy the window.
    for (;;) {
        std::shared_ptr<SentMessage> sent;
        {
            std::lock_guard<std::mutex> guard(StateLock());
            if (S().sent.empty()) break;
            sent = S().sent.front();
            S().sent.pop_front();
        }
        sent->result = CallProcedure(sent->msg);
        sent->done.Set();
    }
    // A sent message may have destroyed the window.
    {
        std::lock_guard<std::mutex> guard(StateLock());
        // If the window is gone, frames, the cursor and timers are left for a later window.
        if (S().window != w) return;
    }

    std::vector<std::uint32_t> frame;
    int frameW = 0, frameH = 0;
    bool cursorDirty = false;
    int showCount = 0;
    std::vector<std::pair<HWND, UINT_PTR>> fired;
    {
        std::lock_guard<std::mutex> guard(StateLock());
        S().frames.Take(&frame, &frameW, &frameH);
        cursorDirty = std::exchange(S().cursorDirty, false);
        showCount = S().showCount;
        DWORD now = timeGetTime();
        for (Timer& t : S().timers) {
            // A timer fires when due is now or past: the unsigned difference is then below 2^31,
            // even across a wrap (due 0xFFFFFFF0, now 0x10 gives 0x20). The next due is counted
            // from now, so each Collect fires a late timer at most once.
            if (DWORD(now - t.due) < 0x80000000u) {
                fired.emplace_back(t.window, t.id);
                t.due = now + t.interval;
            }
        }
    }
    // The frame is shown outside the lock; the buffer swapped out of the window is then given back
    // to the hand-over for reuse.
    if (!frame.empty()) {
        ShowFrame(w, &frame, frameW, frameH);
        std::lock_guard<std::mutex> guard(StateLock());
        S().frames.GiveBack(&frame);
    }
    // Applies the count read under the lock, not one changed since.
    if (cursorDirty) SDL_ShowCursor(showCount >= 0 ? SDL_ENABLE : SDL_DISABLE);
    for (auto& f : fired) Post(w, WM_TIMER, f.second, 0);
}

void WindowQueueSource::WaitExternal(DWORD milliseconds) {
    DWORD wait = milliseconds;
    {
        std::lock_guard<std::mutex> guard(StateLock());
        // Work already waiting means no wait at all.
        if (S().frames.HasPending() || !S().sent.empty() || S().cursorDirty) return;
        DWORD now = timeGetTime();
        for (const Timer& t : S().timers) {
            DWORD left = DWORD(t.due - now);
            // An overdue timer, whose unsigned difference wrapped, makes the wait 0.
            if (left >= 0x80000000u) left = 0;
            wait = std::min(wait, left);
        }
    }
    if (!videoStarted) {
        // Without SDL video there is nothing to wake on, so the wait is cut into steps of at most
        // 10 ms.
        Sleep(wait == INFINITE ? 10 : std::min<DWORD>(wait, 10));
        return;
    }
    // INFINITE waits for any SDL event, the doorbell included; a wait of 0 returns at once.
    if (wait == INFINITE) {
        SDL_WaitEvent(nullptr);
    } else if (wait > 0) {
        // The wait is clamped because SDL takes a signed int.
        SDL_WaitEventTimeout(nullptr, int(std::min<DWORD>(wait, 0x7FFFFFFF)));
    }
}

// Applies the style, the position and the size to the SDL window. Owner thread.
void ApplyGeometry(Window* w) {
    // The values are read under the lock and the SDL calls are made outside it.
    if (!w->sdl) return;
    DWORD style;
    int x, y, width, height;
    bool topMost;
    {
        std::lock_guard<std::mutex> guard(StateLock());
        style = w->style;
        x = w->x;
        y = w->y;
        width = w->clientWidth;
        height = w->clientHeight;
        topMost = w->topMost;
    }
    // Full screen is a borderless window covering the desktop at 0,0, not an SDL full-screen mode;
    // sizes are kept at least 1.
    if (IsFullScreenStyle(style)) {
        int desktopW = width, desktopH = height;
        GetDesktopSize(&desktopW, &desktopH);
        SDL_SetWindowBordered(w->sdl, SDL_FALSE);
        SDL_SetWindowSize(w->sdl, std::max(1, desktopW), std::max(1, desktopH));
        SDL_SetWindowPosition(w->sdl, 0, 0);
    } else {
        SDL_SetWindowBordered(w->sdl, SDL_TRUE);
        SDL_SetWindowSize(w->sdl, std::max(1, width), std::max(1, height));
        SDL_SetWindowPosition(w->sdl, x, y);
    }
    SDL_SetWindowAlwaysOnTop(w->sdl, topMost ? SDL_TRUE : SDL_FALSE);
}

void ApplyIcon(Window* w, const HICON& icon) {
    // The icon bytes are read as a BMP; the size limit keeps it within SDL's int.
    if (!icon.data || icon.size == 0 || icon.size > 0x7FFFFFFF) return;
    SDL_RWops* rw = SDL_RWFromConstMem(icon.data, int(icon.size));
    if (!rw) return;
    // The freesrc argument of 1 makes SDL close rw in every case.
    SDL_Surface* surface = SDL_LoadBMP_RW(rw, 1);
    if (!surface) return;
    SDL_SetWindowIcon(w->sdl, surface);
    SDL_FreeSurface(surface);
}

// --- Start -------------------------------------------------------------------

bool HasText(const char* value) { return value && *value; }

// Why SDL's own choice of driver is no display, or empty when it is one. SDL
// falls back to a headless driver where no display can be opened; unless the
// user asked for a driver, a game nobody can see is no start.
std::string NoDisplayReason() {
    // A user-chosen video driver, or a driver with visible output, means there is a display.
    // Traced: both variables set but no headless fallback avoided gives "no display: cannot open
    // the X display "..." nor the Wayland display "..."".
    if (HasText(SDL_GetHint(SDL_HINT_VIDEODRIVER)) || !IsHeadlessDriver()) return {};
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (!HasText(display) && !HasText(wayland)) return "no display: DISPLAY and WAYLAND_DISPLAY are not set";
    std::string reason = "no display: cannot open";
    if (HasText(display)) reason += std::string(" the X display \"") + display + "\"";
    if (HasText(display) && HasText(wayland)) reason += " nor";
    if (HasText(wayland)) reason += std::string(" the Wayland display \"") + wayland + "\"";
    return reason;
}

bool FailVideo(std::string reason) {
    std::lock_guard<std::mutex> guard(StateLock());
    S().videoFailure = std::move(reason);
    return false;
}

}  // namespace

// Runs once under its own mutex; a failed start leaves videoStarted false, so a later call tries
// again.
bool InitVideo() {
    static std::mutex initLock;
    std::lock_guard<std::mutex> guard(initLock);
    if (videoStarted) return true;
    // The hints are set before the video subsystem starts.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    // The termination signals are the program's (RequestEndSession), not SDL's quit event.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return FailVideo(SDL_GetError());
    std::string noDisplay = NoDisplayReason();
    if (!noDisplay.empty()) {
        // The subsystem is shut again so that a later call starts from scratch.
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return FailVideo(std::move(noDisplay));
    }
    Uint32 type = SDL_RegisterEvents(1);
    // If registration failed, doorbellEvent stays 0 and Wake does nothing.
    if (type != Uint32(-1)) doorbellEvent = type;
    SDL_DisplayMode mode;
    if (SDL_GetDesktopDisplayMode(0, &mode) == 0 && mode.w > 0 && mode.h > 0) {
        SetDesktopSize(mode.w, mode.h);
        SetDisplayRefreshRate(mode.refresh_rate);
    }
    SetFrameSink(ReceiveFrame);
    {
        std::lock_guard<std::mutex> stateGuard(StateLock());
        S().videoFailure.clear();
    }
    // Set last, so a thread that sees video started also sees the desktop size and the frame sink.
    videoStarted = true;
    return true;
}

std::string GetVideoFailure() {
    std::lock_guard<std::mutex> guard(StateLock());
    return S().videoFailure;
}

// Without a window the request is kept in endSessionPending, and CreateWindowEx posts it once the
// window exists.
void RequestEndSession() {
    MSG msg;
    ThreadId owner;
    {
        std::lock_guard<std::mutex> guard(StateLock());
        Window* w = S().window;
        if (!w) {
            S().endSessionPending = true;
            return;
        }
        owner = w->owner;
        msg.hwnd = w;
    }
    msg.message = WM_ENDSESSION;
    msg.wParam = 1;
    msg.lParam = 0;
    PostQueuedMessage(owner, msg);
}

bool DirectXSetupGetVersion(DWORD* version, DWORD* revision) {
    if (!InitVideo()) return false;
    if (version) *version = kDirectX9Version;
    if (revision) *revision = 0x00000904;
    return true;
}

ATOM RegisterClassEx(const WNDCLASSEX& windowClass) {
    if (!windowClass.lpfnWndProc || !windowClass.lpszClassName) return 0;
    std::lock_guard<std::mutex> guard(StateLock());
    State& s = S();
    // A second registration fails, even under the same name.
    if (s.atom != 0) return 0;
    s.atom = 0xC001;
    s.className = windowClass.lpszClassName;
    s.classProcedure = windowClass.lpfnWndProc;
    s.icon = windowClass.hIcon;
    s.smallIcon = windowClass.hIconSm;
    return s.atom;
}

bool UnregisterClass(const char* className, HINSTANCE) {
    std::lock_guard<std::mutex> guard(StateLock());
    State& s = S();
    // Refused while the window exists or under another name.
    if (s.atom == 0 || !className || s.className != className || s.window) return false;
    s.atom = 0;
    s.className.clear();
    s.classProcedure = nullptr;
    return true;
}

HWND CreateWindowEx(DWORD exStyle, const char* className, const char* windowName, DWORD style, int x, int y,
                    int width, int height, HWND, void*, HINSTANCE, void*) {
    // Starts video first; negative sizes are refused.
    if (!className || width < 0 || height < 0 || !InitVideo()) return nullptr;
    auto w = std::make_unique<Window>();
    HICON icon;
    {
        std::lock_guard<std::mutex> guard(StateLock());
        State& s = S();
        if (s.atom == 0 || s.className != className || s.window) return nullptr;
        w->procedure = s.classProcedure;
        // The large icon is used when it has data, else the small one.
        icon = s.icon.data ? s.icon : s.smallIcon;
    }
    w->owner = GetCurrentThreadId();
    w->style = style;
    w->exStyle = exStyle;
    w->title = windowName ? windowName : "";
    w->x = x;
    w->y = y;
    w->clientWidth = width;
    w->clientHeight = height;

    // The window is created hidden and shown at the end, after the presenter is chosen.
    Uint32 flags = SDL_WINDOW_HIDDEN;
    if (IsFullScreenStyle(style)) flags |= SDL_WINDOW_BORDERLESS;
    int desktopW = width, desktopH = height;
    GetDesktopSize(&desktopW, &desktopH);
    bool full = IsFullScreenStyle(style);
    // In full screen the window covers the desktop at 0,0; otherwise it takes the given position
    // and size, at least 1 by 1.
    w->sdl = SDL_CreateWindow(w->title.c_str(), full ? 0 : x, full ? 0 : y, std::max(1, full ? desktopW : width),
                              std::max(1, full ? desktopH : height), flags);
    if (!w->sdl) return nullptr;
    // A GPU renderer may make the window again with other flags: that
    // happens now, before anybody sees the window.
    EnsurePresenter(w.get());
    ApplyIcon(w.get(), icon);

    // Ownership passes to the State; DestroyWindow deletes the window.
    Window* raw = w.release();
    bool endSession = false;
    {
        std::lock_guard<std::mutex> guard(StateLock());
        S().window = raw;
        // The previous window's frame size and pointer are reset so that the pointer mapping
        // starts from this window's client size.
        S().frameWidth = 0;
        S().frameHeight = 0;
        S().frames.Clear();
        S().pointerX = 0;
        S().pointerY = 0;
        endSession = std::exchange(S().endSessionPending, false);
    }
    SetQueueSource(&Source());
    if (endSession) Post(raw, WM_ENDSESSION, 1, 0);
    if (style & WS_VISIBLE) SDL_ShowWindow(raw->sdl);
    return raw;
}

// Only the owner destroys. WM_DESTROY runs while the window is still live; it is looked up again
// afterwards because the procedure may have destroyed it already.
bool DestroyWindow(HWND hwnd) {
    WNDPROC procedure;
    {
        std::lock_guard<std::mutex> guard(StateLock());
        Window* w = LiveLocked(hwnd);
        if (!IsOwnerThread(w)) return false;
        procedure = w->procedure;
    }
    procedure(hwnd, WM_DESTROY, 0, 0);
    std::deque<std::shared_ptr<SentMessage>> waiting;
    Window* w;
    {
        std::lock_guard<std::mutex> guard(StateLock());
        w = LiveLocked(hwnd);
        if (!w) return true;  // destroyed again from inside WM_DESTROY
        S().window = nullptr;
        S().timers.clear();
        waiting.swap(S().sent);
        S().frames.Clear();
    }
    // Senders still waiting are released with result 0.
    for (auto& sent : waiting) sent->done.Set();
    if (w->texture) SDL_DestroyTexture(w->texture);
    if (w->renderer) SDL_DestroyRenderer(w->renderer);
    SDL_DestroyWindow(w->sdl);
    delete w;
    return true;
}

bool IsWindow(HWND hwnd) {
    std::lock_guard<std::mutex> guard(StateLock());
    return hwnd && LiveLocked(hwnd) != nullptr;
}

// Returns whether the window was visible before. The minimized flag is set at once rather than
// waiting for SDL's event.
bool ShowWindow(HWND hwnd, int command) {
    Window* w;
    bool wasVisible;
    {
        std::lock_guard<std::mutex> guard(StateLock());
        w = LiveLocked(hwnd);
        if (!IsOwnerThread(w)) return false;
        wasVisible = (w->style & WS_VISIBLE) != 0;
        if (command == SW_HIDE) {
            w->style &= ~WS_VISIBLE;
        } else {
            w->style |= WS_VISIBLE;
            w->minimized = command == SW_SHOWMINIMIZED || command == SW_MINIMIZE;
        }
    }
    switch (command) {
    case SW_HIDE:
        SDL_HideWindow(w->sdl);
        break;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
        SDL_ShowWindow(w->sdl);
        SDL_MinimizeWindow(w->sdl);
        break;
    case SW_RESTORE:
    case SW_SHOWNORMAL:
        SDL_ShowWindow(w->sdl);
        SDL_RestoreWindow(w->sdl);
        break;
    default:
        SDL_ShowWindow(w->sdl);
        break;
    }
    return wasVisible;
}

bool IsIconic(HWND hwnd) {
    std::lock_guard<std::mutex> guard(StateLock());
    Window* w = LiveLocked(hwnd);
    return w && w->minimized;
}

// The SDL call reads the title outside the lock; only the owner thread changes it.
bool SetWindowText(HWND hwnd, const char* text) {
    Window* w;
    {
        std::lock_guard<std::mutex> guard(StateLock());
        w = LiveLocked(hwnd);
        if (!IsOwnerThread(w)) return false;
        w->title = text ? text : "";
    }
    SDL_SetWindowTitle(w->sdl, w->title.c_str());
    return true;
}

// Copies at most capacity - 1 characters, ends them with a null and returns the count: "Hello"
// with capacity 4 gives "Hel" and 3.
int GetWindowText(HWND hwnd, char* text, int capacity) {
    if (!text || capacity <= 0) return 0;
    std::lock_guard<std::mutex> guard(StateLock());
    Window* w = LiveLocked(hwnd);
    if (!w) {
        text[0] = '\0';
        return 0;
    }
    std::size_t n = std::min(w->title.size(), std::size_t(capacity - 1));
    std::memcpy(text, w->title.data(), n);
    text[n] = '\0';
    return int(n);
}

LONG GetWindowLong(HWND hwnd, int index) {
    std::lock_guard<std::mutex> guard(StateLock());
    Window* w = LiveLocked(hwnd);
    if (!w) return 0;
    if (index == GWL_STYLE) return LONG(w->style);
    if (index == GWL_EXSTYLE) return LONG(w->exStyle);
    return 0;
}

// A style change applies the geometry again, since caption bits switch between full screen and
// windowed, and shows or hides the window when WS_VISIBLE flips. An extended style is only stored.
LONG SetWindowLong(HWND hwnd, int index, LONG value) {
    Window* w;
    DWORD previous;
    bool visibilityChanged = false;
    {
        std::lock_guard<std::mutex> guard(StateLock());
        w = LiveLocked(hwnd);
        if (!IsOwnerThread(w)) return 0;
        if (index == GWL_STYLE) {
            previous = w->style;
            w->style = DWORD(value);
            visibilityChanged = ((previous ^ w->style) & WS_VISIBLE) != 0;
        } else if (index == GWL_EXSTYLE) {
            previous = w->exStyle;
            w->exStyle = DWORD(value);
            return LONG(previous);
        } else {
            return 0;
        }
    }
    ApplyGeometry(w);
    if (visibilityChanged) {
        if (DWORD(value) & WS_VISIBLE) {
            SDL_ShowWindow(w->sdl);
        } else {
            SDL_HideWindow(w->sdl);
        }
    }
    return LONG(previous);
}

// The rectangle is left as it is: here the window rectangle equals the client rectangle, as
// GetWindowRect reports.
bool AdjustWindowRectEx(RECT* rect, DWORD, bool, DWORD) { return rect != nullptr; }

int GetSystemMetrics(int index) {
    int width = 0, height = 0;
    // A desktop size not yet known makes InitVideo try to learn it; if video cannot start the
    // sizes stay 0.
    if (!GetDesktopSize(&width, &height)) {
        InitVideo();
        GetDesktopSize(&width, &height);
    }
    if (index == SM_CXSCREEN) return width;
    if (index == SM_CYSCREEN) return height;
    return 0;
}

bool SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int width, int height, UINT flags) {
    Window* w;
    {
        std::lock_guard<std::mutex> guard(StateLock());
        w = LiveLocked(hwnd);
        if (!IsOwnerThread(w)) return false;
        // Each SWP_NO flag keeps that part unchanged; sizes below 0 become 0.
        if (!(flags & SWP_NOMOVE)) {
            w->x = x;
            w->y = y;
        }
        if (!(flags & SWP_NOSIZE)) {
            w->clientWidth = std::max(0, width);
            w->clientHeight = std::max(0, height);
        }
        if (!(flags & SWP_NOZORDER)) {
            // Only HWND_TOPMOST and HWND_NOTOPMOST change the on-top state; any other insertAfter
            // leaves it.
            if (insertAfter == HWND_TOPMOST) w->topMost = true;
            if (insertAfter == HWND_NOTOPMOST) w->topMost = false;
        }
        if (flags & SWP_SHOWWINDOW) w->style |= WS_VISIBLE;
    }
    ApplyGeometry(w);
    if (flags & SWP_SHOWWINDOW) SDL_ShowWindow(w->sdl);
    return true;
}

// Moves and resizes without touching the on-top state; the repaint argument is not used.
bool MoveWindow(HWND hwnd, int x, int y, int width, int height, bool) {
    return SetWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER);
}

bool GetWindowRect(HWND hwnd, RECT* rect) {
    if (!rect) return false;
    std::lock_guard<std::mutex> guard(StateLock());
    Window* w = LiveLocked(hwnd);
    if (!w) return false;
    rect->left = w->x;
    rect->top = w->y;
    // The window rectangle is the stored position plus the client size, with no borders.
    rect->right = w->x + w->clientWidth;
    rect->bottom = w->y + w->clientHeight;
    return true;
}

bool GetClientRect(HWND hwnd, RECT* rect) {
    if (!rect) return false;
    std::lock_guard<std::mutex> guard(StateLock());
    Window* w = LiveLocked(hwnd);
    if (!w) return false;
    rect->left = 0;
    rect->top = 0;
    // A minimized window reports an empty client area.
    rect->right = w->minimized ? 0 : w->clientWidth;
    rect->bottom = w->minimized ? 0 : w->clientHeight;
    return true;
}

bool GetCursorPos(POINT* point) {
    if (!point) return false;
    std::lock_guard<std::mutex> guard(StateLock());
    Window* w = S().window;
    if (!w) return false;
    // The cached back-buffer pixel offset by the stored window position; ScreenToClient subtracts
    // the same offset.
    point->x = w->x + S().pointerX;
    point->y = w->y + S().pointerY;
    return true;
}

bool ScreenToClient(HWND hwnd, POINT* point) {
    if (!point) return false;
    std::lock_guard<std::mutex> guard(StateLock());
    Window* w = LiveLocked(hwnd);
    if (!w) return false;
    point->x -= w->x;
    point->y -= w->y;
    return true;
}

bool GetClientCursorPos(HWND hwnd, POINT* point) {
    if (!point) return false;
    std::lock_guard<std::mutex> guard(StateLock());
    if (!LiveLocked(hwnd)) return false;
    // Back-buffer pixels, with no window offset.
    point->x = S().pointerX;
    point->y = S().pointerY;
    return true;
}

SHORT GetKeyState(int virtualKey) {
    if (virtualKey < 0 || virtualKey > 255) return 0;
    // The high bit set, returned as -32768, means the key is down; there is no toggle bit.
    return keyStates[virtualKey].load() ? SHORT(-32768) : SHORT(0);
}

int ShowCursor(bool show) {
    bool apply;
    int count;
    {
        std::lock_guard<std::mutex> guard(StateLock());
        // Returns the new count; off the owner thread the change is left for the owner's Collect.
        count = S().showCount += show ? 1 : -1;
        apply = IsOwnerThread(S().window);
        if (!apply) S().cursorDirty = true;
    }
    if (apply) {
        if (videoStarted) SDL_ShowCursor(count >= 0 ? SDL_ENABLE : SDL_DISABLE);
    } else {
        Source().Wake();
    }
    return count;
}

LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    case WM_SYSKEYDOWN:
        // Alt+F4 sends WM_CLOSE, which this procedure turns into DestroyWindow.
        if (wParam == WPARAM(VK_F4) && (lParam & kKeyParamAlt)) SendMessage(hwnd, WM_CLOSE, 0, 0);
        return 0;
    case WM_MOUSEACTIVATE:
        return MA_ACTIVATE;
    default:
        return 0;
    }
}

bool PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    ThreadId owner;
    {
        std::lock_guard<std::mutex> guard(StateLock());
        // Only a live window takes posts; the message goes to its owner's queue.
        Window* w = LiveLocked(hwnd);
        if (!w) return false;
        owner = w->owner;
    }
    MSG msg;
    msg.hwnd = hwnd;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    return PostQueuedMessage(owner, msg);
}

namespace {
// Owner: runs now. Others: queues for the owner's next Collect; the result
// (0 for a notification) is what the caller waits for unless notify.
std::shared_ptr<SentMessage> Send(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, bool notify,
                                  LRESULT* result) {
    WNDPROC procedure;
    {
        std::lock_guard<std::mutex> guard(StateLock());
        Window* w = LiveLocked(hwnd);
        if (!w) return nullptr;
        if (!IsOwnerThread(w)) {
            auto sent = std::make_shared<SentMessage>();
            sent->msg.hwnd = hwnd;
            sent->msg.message = message;
            sent->msg.wParam = wParam;
            sent->msg.lParam = lParam;
            sent->notify = notify;
            S().sent.push_back(sent);
            return sent;
        }
        procedure = w->procedure;
    }
    *result = procedure(hwnd, message, wParam, lParam);
    return nullptr;
}
}  // namespace

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    auto sent = Send(hwnd, message, wParam, lParam, false, &result);
    if (!sent) return result;
    Source().Wake();
    // Blocks until the owner's Collect runs the message or DestroyWindow releases it.
    sent->done.Wait(INFINITE);
    return sent->result;
}

bool SendNotifyMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!IsWindow(hwnd)) return false;
    LRESULT result = 0;
    auto sent = Send(hwnd, message, wParam, lParam, true, &result);
    // Returns true for a live window without waiting; the result is never read.
    if (sent) Source().Wake();
    return true;
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT milliseconds, void*) {
    {
        std::lock_guard<std::mutex> guard(StateLock());
        // Id 0 is refused; the interval is at least 10 ms, and a timer with the same id, whatever
        // its window, is rescheduled rather than added.
        if (!LiveLocked(hwnd) || id == 0) return 0;
        DWORD interval = std::max<DWORD>(milliseconds, 10);
        DWORD due = timeGetTime() + interval;
        auto& timers = S().timers;
        auto it = std::find_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.id == id; });
        if (it != timers.end()) {
            it->interval = interval;
            it->due = due;
        } else {
            timers.push_back(Timer{hwnd, id, interval, due});
        }
    }
    // The wake lets a waiting owner shorten its wait to the new timer.
    Source().Wake();
    return id;
}

bool KillTimer(HWND hwnd, UINT_PTR id) {
    std::lock_guard<std::mutex> guard(StateLock());
    auto& timers = S().timers;
    // Removes only a timer matching both the id and the window.
    auto it = std::find_if(timers.begin(), timers.end(),
                           [&](const Timer& t) { return t.id == id && t.window == hwnd; });
    if (it == timers.end()) return false;
    timers.erase(it);
    return true;
}

// No character messages are made from key messages.
bool TranslateMessage(const MSG* msg) { return msg != nullptr; }

LRESULT DispatchMessage(const MSG* msg) {
    if (!msg || !msg->hwnd) return 0;
    WNDPROC procedure;
    {
        std::lock_guard<std::mutex> guard(StateLock());
        Window* w = LiveLocked(msg->hwnd);
        if (!w) return 0;
        procedure = w->procedure;
    }
    UINT m = msg->message;
    // The key table is updated before the procedure runs, so GetKeyState inside it already sees
    // this message. Ctrl and Shift come from the flags; Alt comes from the flag unless the key is
    // Alt itself, whose own entry follows its press or release.
    if (m == WM_KEYDOWN || m == WM_KEYUP || m == WM_SYSKEYDOWN || m == WM_SYSKEYUP) {
        bool down = m == WM_KEYDOWN || m == WM_SYSKEYDOWN;
        keyStates[VK_CONTROL] = (msg->lParam & kKeyParamCtrl) ? 1 : 0;
        keyStates[VK_SHIFT] = (msg->lParam & kKeyParamShift) ? 1 : 0;
        if (msg->wParam != WPARAM(VK_MENU)) keyStates[VK_MENU] = (msg->lParam & kKeyParamAlt) ? 1 : 0;
        if (msg->wParam < 256) keyStates[msg->wParam] = down ? 1 : 0;
    }
    return procedure(msg->hwnd, m, msg->wParam, msg->lParam);
}

bool GetDisplayedSize(HWND hwnd, int* width, int* height) {
    Window* w;
    {
        std::lock_guard<std::mutex> guard(StateLock());
        w = LiveLocked(hwnd);
        if (!IsOwnerThread(w)) return false;
    }
    // Reports the SDL window's actual size, which in full screen is the desktop's rather than the
    // client size.
    SDL_GetWindowSize(w->sdl, width, height);
    return true;
}

}  // namespace win
