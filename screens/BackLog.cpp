/*
 * Implements the text history screen. Create loads the chips, builds a text picture with its
 * texture and quads, focuses the newest log entry and calls Redraw. Redraw clears the picture,
 * then, for the focused entry and each neighbour, calls FetchEntry followed by DrawLine and
 * DrawRubyLine. FetchEntry lays the entry out through LayoutText, PlaceRuby and BreakLine into
 * lines_, rubyLines_ and name_, and the two draw calls read that same state, so every draw has to
 * follow the FetchEntry of its own entry. The buttons, the wheel and Scroll only move focus_ and
 * redraw.
 */
#include "screens/BackLog.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/DebugLog.h"
#include "graphics/GlyphFont.h"
#include "graphics/Image.h"
#include "graphics/PixelFormat.h"
#include "graphics/Quad.h"
#include "graphics/Texture.h"
#include "screens/ScreenFiles.h"
#include "screens/ScreenPicture.h"
#include "script/ScriptLog.h"

namespace {

// Prefix of this screen's debug messages.
const char kOwner[] = "BackLog";

// Rows follow the command indexes of OnCommand: 0 to 3 feed kSteps, and row 4 is kClose.
const ChipRect kBackLogChips[] = {
    {23, 405, 77, 31, 1, 1},     // focus - 3
    {110, 405, 77, 31, 79, 1},   // focus - 1
    {613, 405, 77, 31, 1, 33},   // focus + 1
    {700, 405, 77, 31, 79, 33},  // focus + 3
    {698, 11, 102, 34, 1, 65},   // close
};
constexpr int kButtonCount = 5;
constexpr int kClose = 4;

// Characters that may hang past the line end (never start a line), and those
// that may not end one.
constexpr char16_t kHang[] = u"、。？！）」』ー　・…";
// When a full line ends in one of these, LayoutText still lets the next character join that line.
constexpr char16_t kNoEnd[] = u"（「『―";
constexpr char16_t kRubyOpen = u'《';
constexpr char16_t kRubyClose = u'》';
constexpr char16_t kBaseMark = u'｜';
constexpr char16_t kWideSpace = u'\u3000';

// The sets are terminated literals, and length() stops before the terminator, so a zero unit is
// never reported as a member.
bool IsOneOf(const char16_t* set, char16_t c) {
    return std::char_traits<char16_t>::find(set, std::char_traits<char16_t>::length(set), c) != nullptr;
}

// In vertical text DrawLine moves these 18 pixels right and up, and DrawRubyLine moves them 18
// pixels back along the strip.
bool IsShiftedPunctuation(char16_t c) { return c == u'、' || c == u'。'; }

// Vertical text draws these as their upright forms.
char16_t VerticalForm(char16_t c) {
    // Used only for text lines and ruby, never for the name.
    switch (c) {
    case u'ー': return u'｜';
    case u'…': return u'：';
    case u'～': return u'｜';
    default: return c;
    }
}

// Axis positions and the text picture, in picture pixels; the picture's
// (0, 0) to (1280, 720) fill the canvas, so a pixel is 0.625 canvas units.
constexpr int kEntryLead = 21;
// Ruby of an entry sits 84 pixels along the axis from the entry start; its text sits 21 pixels
// from it.
constexpr int kRubyLead = 84;
constexpr int kCentre = 380;
constexpr float kPixel = 0.625f;
constexpr int kVerticalNameStart = 81, kVerticalTextStart = 146;
constexpr int kHorizontalNameStart = 60, kHorizontalTextStart = 125;

// Stops at the first zero or at cap, so a buffer filled to cap without a terminator still yields
// at most cap units.
std::u16string Bounded(const char16_t* text, std::size_t cap) {
    std::size_t n = 0;
    while (n < cap && text[n]) ++n;
    return std::u16string(text, n);
}

}  // namespace

BackLog::BackLog(ScreenHost* host, BackLogHost* backLogHost) : menuBase(host), backLogHost_(backLogHost) {}

BackLog::~BackLog() { Destroy(); }

int BackLog::Create() {
    // Any nonzero type lays out in vertical columns.
    vertical_ = backLogHost_->GetBackLogType() != 0;
    rubyOn_ = backLogHost_->IsRubyEnabled();
    if (!LoadPictures(kBackLogFiles.pictures[0], kBackLogFiles.chip)) return 0;
    SelectHitMap();
    MakeChips(kBackLogChips, kButtonCount);

    picture_ = RefPtr<Image>(new Image());
    texture_ = RefPtr<Texture>(new Texture());
    // Ruby strips start at kStripStart (1536) and step by kCell, e.g. the last vertical strip at
    // 1536 + 48 × 25 = 2736, past the narrower width.
    const int width = rubyOn_ ? kRubyPictureWidth : kPictureWidth;
    // The short-circuit skips the texture when the picture has no bits; a failure here only
    // disables drawing and Create still succeeds.
    textUsable_ = picture_->Create(width, kPictureHeight, PixelFormat::A8R8G8B8) && picture_->GetBits() &&
                  texture_->CreateFromImage(picture_.Get());
    if (!textUsable_) DebugLog("%s : テクスチャの確保に失敗しました。\n", kOwner);
    textSprite_ = RefPtr<Quad>(new Quad());
    textSprite_->Create(0, 1);
    if (rubyOn_) {
        for (RefPtr<Quad>& strip : strips_) {
            strip = RefPtr<Quad>(new Quad());
            strip->Create(0, 1);
        }
    }
    // Needs texture_ for its UVs, so it comes after the texture is made and does nothing when it
    // is unusable.
    PlaceTextSprite();

    ScriptLog* log = backLogHost_->GetScriptLog();
    // A negative count is treated as none; focus_ then becomes -1 and Redraw only clears and
    // uploads.
    entryCount_ = log ? std::max(log->GetEntryCount(), 0) : 0;
    focus_ = entryCount_ - 1;
    Redraw(focus_);
    SetResult(0);
    return 1;
}

int BackLog::Destroy() {
    // Returns 0 without touching anything when the screen is not created.
    if (!IsCreated()) return 0;
    menuBase::Destroy();
    textSprite_.Reset();
    texture_.Reset();
    picture_.Reset();
    for (RefPtr<Quad>& strip : strips_) strip.Reset();
    textUsable_ = false;
    stripsUsed_ = 0;
    return 1;
}

void BackLog::SelectHitMap() {
    menuBase::SelectHitMap(kBackLogFiles.mapStem);
    // Must follow menuBase::SelectHitMap because it reads the offset that call set; DrawRubyLine
    // places every strip relative to rubyYOffset_.
    rubyYOffset_ = GetYOffset() > 0.0f ? 108.75f : -10.5f;
}

void BackLog::PlaceTextSprite() {
    if (!textSprite_ || !textUsable_) return;
    const float scale = GetScale();
    // The -0.5 moves pre-transformed coordinates onto pixel centres; the UVs show the picture
    // region the canvas covers in picture pixels.
    textSprite_->SetRectSize(-0.5f, GetYOffset() * scale - 0.5f, kCanvasWidth * scale, kCanvasHeight * scale, 1.0f);
    textSprite_->SetUV(0, 0.0f, 0.0f, texture_->PixelToU(kCanvasWidth / kPixel),
                       texture_->PixelToV(kCanvasHeight / kPixel));
}

// The entry state is reset first, so a missing log, a non-text entry or a failed read leaves
// nothing for DrawLine and DrawRubyLine to draw, and the entry takes no space.
int BackLog::FetchEntry(int n) {
    entryHasRuby_ = false;
    entryKind_ = 0;
    lineCount_ = 0;
    name_.clear();
    ScriptLog* log = backLogHost_->GetScriptLog();
    if (!log) return 0;
    const int kind = log->GetEntryType(n);
    // Zeroed, so Bounded finds a terminator whenever the log writes a shorter string.
    char16_t name[kNameCapacity] = {};
    char16_t text[kTextCapacity] = {};
    if (kind != ScriptLogRecord::kTypeText || !log->GetEntryText(n, name, kNameCapacity, text, kTextCapacity))
        return 0;
    entryKind_ = kind;
    // The name is cut to one line's limit: 13 units vertical, 20 horizontal.
    name_ = Bounded(name, kNameCapacity).substr(0, static_cast<std::size_t>(LineLimit()));
    LayoutText(Bounded(text, kTextCapacity));
    // Size along the axis is 126 plus 36 per line plus 36 for a name, e.g. two lines with a name
    // give 126 + 72 + 36 = 234.
    return 126 + kAdvance * lineCount_ + (name_.empty() ? 0 : kAdvance);
}

void BackLog::LayoutText(const std::u16string& text) {
    for (int l = 0; l < kMaxLines; ++l) {
        lines_[l].clear();
        rubyLines_[l].clear();
    }
    lineCount_ = 0;
    rubyCells_ = 0;
    rubyPending_ = false;
    rubyEnd_ = 0.0f;
    // Each text starts its own ruby base, so an entry lays out the same
    // whichever entry was laid out before it.
    baseStart_ = 0.0f;
    const int limit = LineLimit();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        // Units already on the current line; ruby positions are counted in 1.5 cells per unit from
        // it.
        const int a = static_cast<int>(lines_[lineCount_].size());
        if (c == kBaseMark) {
            // The base of the next ruby starts here, e.g. after 4 units at cell 6.0.
            baseStart_ = 1.5f * static_cast<float>(a);
            continue;
        }
        if (c == u'\\') {
            // "\n" is dropped without a break, a lone "\" alone.
            if (i + 1 < text.size() && text[i + 1] == u'n') ++i;
            continue;
        }
        if (c == kRubyOpen) {
            entryHasRuby_ = true;
            // PlaceRuby returns the units after the opening mark, including any closing mark; with
            // the loop's ++i, i then moves past the group, and ruby text never enters lines_.
            i += PlaceRuby(text, i, a);
            rubyPending_ = true;
            rubyEnd_ = 1.5f * static_cast<float>(a);
            continue;
        }
        // A full line may still take a character that hangs, or follow one that may not end a
        // line, up to kLineCap units. For example, with the vertical limit of 13, a 14th "。" stays
        // on the line and a 14th ordinary character breaks it.
        if (a >= limit) {
            const bool hangs = IsOneOf(kHang, c) || IsOneOf(kNoEnd, lines_[lineCount_].back());
            if (!hangs || a >= kLineCap) {
                BreakLine();
                // Returning here keeps lineCount_ at kMaxLines and never indexes
                // lines_[kMaxLines].
                if (lineCount_ == kMaxLines) return;  // the rest is not shown
            }
        }
        lines_[lineCount_].push_back(c);
    }
    // Counts the last partial line; an empty text gives no lines.
    if (!lines_[lineCount_].empty()) ++lineCount_;
}

void BackLog::BreakLine() {
    std::u16string& ruby = rubyLines_[lineCount_];
    // A line without ruby gets one wide space. A line with ruby is padded to the line's cell
    // width, e.g. vertical 1.5 × 13 = 19.5, so it pads until 20 cells are filled.
    if (rubyCells_ == 0) {
        ruby.assign(1, kWideSpace);
    } else {
        const float cells = 1.5f * static_cast<float>(LineLimit());
        for (; static_cast<float>(rubyCells_) < cells; ++rubyCells_) ruby.push_back(kWideSpace);
    }
    ++lineCount_;
    rubyCells_ = 0;
    baseStart_ = 0.0f;
    rubyPending_ = false;
}

std::size_t BackLog::PlaceRuby(const std::u16string& text, std::size_t k, int a) {
    const int limit = LineLimit();
    // A base mark at the very end of a full line means the base starts at the beginning of the
    // next line.
    if (baseStart_ == 1.5f * static_cast<float>(limit)) baseStart_ = 0.0f;
    // Base width in cells, e.g. base start 0 with 2 units on the line gives 3.0.
    const float w = 1.5f * static_cast<float>(a) - baseStart_;
    float d = 0.0f;
    if (rubyPending_) {
        // Gap from the previous ruby's base end to this base's start; a negative gap drops the
        // pending state.
        d = baseStart_ - rubyEnd_;
        if (d < 0.0f) rubyPending_ = false;
    }
    // A group without its "》" runs to the end of the text.
    const std::size_t close = text.find(kRubyClose, k + 1);
    const bool closed = close != std::u16string::npos;
    const std::u16string ruby = text.substr(k + 1, (closed ? close : text.size()) - k - 1);
    const int count = static_cast<int>(ruby.size());
    // Cells left over once the ruby is placed; half of them go before it to centre it.
    const float w2 = w - static_cast<float>(count);
    // No half-cell nudge when the base starts at the last unit position of the line.
    const float h = baseStart_ == 1.5f * static_cast<float>(limit - 1) ? 0.0f : 0.5f;
    // Start cell of the ruby, e.g. base start 0, nudge 0.5, w 3.0 and 2 ruby units give 0.5 + 1.0
    // / 2 = 1.0, so one wide space comes first.
    const float x = (rubyPending_ ? d : baseStart_) + h + w2 / 2.0f;
    const int n = static_cast<int>(x);
    const int pending = rubyPending_ ? 1 : 0;

    std::u16string& line = rubyLines_[lineCount_];
    auto append = [&](char16_t c) {
        line.push_back(c);
        ++rubyCells_;
    };
    // While a previous ruby is pending, the first padding cell is skipped.
    for (int s = pending; s < n; ++s) append(kWideSpace);
    if (rubyPending_ && (count < 3 || x < 2.0f)) append(u' ');
    // Half-width spaces that shift the ruby by part of a cell; the conditions differ between
    // columns and rows.
    const bool blank = vertical_
                           ? (x - static_cast<float>(n) > 0.5f && d == 0.0f) || (count == 1 && w == 1.5f && d != 0.0f)
                           : (w2 == -0.5f && baseStart_ != 0.0f) || (count == 1 && w == 1.5f);
    if (blank) append(u' ');
    // A negative start replaces everything already in this ruby line with the ruby.
    if (x < 0.0f)
        line = ruby;
    else
        line += ruby;
    // append counts its own units, so only the ruby units added by assignment or += are counted
    // here.
    rubyCells_ += count;
    if (count == 1 && w2 == 1.5f) append(baseStart_ == 0.0f ? u' ' : kWideSpace);
    return ruby.size() + (closed ? 1 : 0);
}

void BackLog::DrawGlyph(int x, int y, char16_t c) {
    GlyphFont* font = backLogHost_->GetGlyphFont();
    // Draws nothing without a font or a usable picture.
    if (font && textUsable_) font->DrawCharMax(picture_.Get(), x, y, c);
}

void BackLog::DrawLine(int p) {
    if (entryKind_ != ScriptLogRecord::kTypeText) return;
    const int extent = Extent();
    // p is the entry's start along the axis; f is the position of the current row or column.
    int f = p + kEntryLead;
    // One run of characters at axis position f, from `start` along the line.
    auto drawRun = [&](std::u16string& run, int start, bool adjust) {
        // Runs with f below 6 or at or past the extent are skipped, so a horizontal y of f - 6
        // never goes below zero.
        if (f < 6 || f >= extent) return;
        for (std::size_t j = 0; j < run.size(); ++j) {
            const int along = start + kAdvance * static_cast<int>(j);
            if (!vertical_) {
                DrawGlyph(along, f - 6, run[j]);
                continue;
            }
            // Columns are read right to left, e.g. f = 401 gives x = 1206 - 401 + 6 = 811.
            int x = extent - f + 6, y = along;
            if (adjust) {
                if (IsShiftedPunctuation(run[j])) {
                    x += 18;
                    y -= 18;
                }
                // Writes the vertical form back into the run, so after a vertical draw lines_
                // holds the converted units.
                run[j] = VerticalForm(run[j]);
            }
            DrawGlyph(x, y, run[j]);
        }
    };
    if (!name_.empty()) {
        drawRun(name_, vertical_ ? kVerticalNameStart : kHorizontalNameStart, false);
        f += kLinePitch;
    }
    for (int l = 0; l < lineCount_; ++l) {
        drawRun(lines_[l], vertical_ ? kVerticalTextStart : kHorizontalTextStart, true);
        f += kLinePitch;
    }
}

void BackLog::DrawRubyLine(int p) {
    if (!rubyOn_ || !entryHasRuby_ || entryKind_ != ScriptLogRecord::kTypeText) return;
    const int extent = Extent();
    const float scale = GetScale();
    int n = p + kRubyLead;
    for (int l = 0; l < lineCount_; ++l, n += kLinePitch) {
        // Lines outside the range, or beyond the 26 strips, are skipped, but n still advances by
        // the line pitch.
        if (n < 4 || n >= extent || stripsUsed_ >= kStripCount) continue;
        // Strips are taken in draw order across every entry of one Redraw, which resets the count.
        const int strip = stripsUsed_++;
        int b = 0;
        for (char16_t r : rubyLines_[l]) {
            // A half-width space pulls the next glyph back 21 pixels, so it advances 15 instead of
            // 36.
            if (r == u' ') b -= 21;
            if (vertical_) {
                const bool shifted = IsShiftedPunctuation(r);
                if (shifted) {
                    b -= 18;
                    // Each such character leaves n 9 pixels smaller, which shifts this strip's
                    // placement and the later lines' positions.
                    n -= 18;
                }
                // Vertical ruby is drawn down a column of the strip area at x = kStripStart + 48 ×
                // strip.
                DrawGlyph(kStripStart + kCell * strip, b, VerticalForm(r));
                if (shifted) {
                    b += 21;
                    n += 9;
                }
            } else {
                DrawGlyph(kStripStart + b, kCell * strip + 16, r);
            }
            b += kAdvance;
        }
        Quad* sprite = strips_[strip].Get();
        // Glyphs are already drawn even when the strip has no quad.
        if (!sprite || !textUsable_) continue;
        const float stripX = static_cast<float>(kStripStart + kCell * strip) - 0.5f;
        if (vertical_) {
            // The quad maps this strip's column of the picture beside the text column at n on the
            // canvas.
            sprite->SetRectSize(static_cast<float>(extent - n + 45) * kPixel * scale,
                                (rubyYOffset_ + 161.0f) * kPixel * scale, 20.0f * scale, 375.0f * scale, 1.0f);
            sprite->SetUV(0, texture_->PixelToU(stripX), texture_->PixelToV(-0.5f),
                          texture_->PixelToU(stripX + kCell), texture_->PixelToV(1079.5f));
        } else {
            // Horizontal ruby uses a row of the strip area, 48 pixels per strip.
            const float stripY = 21.75f + static_cast<float>(kCell * strip);
            sprite->SetRectSize(161.0f * kPixel * scale, (static_cast<float>(n - 48) + rubyYOffset_) * kPixel * scale,
                                852.8f * scale, 20.0f * scale, 1.0f);
            sprite->SetUV(0, texture_->PixelToU(kStripStart - 0.5f), texture_->PixelToV(stripY),
                          texture_->PixelToU(kStripStart + 1079.5f), texture_->PixelToV(stripY + kCell));
        }
    }
}

void BackLog::Redraw(int focus) {
    // Clears all pitch × height bytes, so nothing from the previous focus remains.
    if (picture_ && picture_->GetBits())
        std::memset(picture_->GetBits(), 0, static_cast<std::size_t>(picture_->GetPitch()) * picture_->GetHeight());
    stripsUsed_ = 0;
    if (focus >= 0 && focus < entryCount_) {
        int size = FetchEntry(focus);
        // Centres the focused entry at 380, e.g. size 234 starts at 263.
        int d = kCentre - size / 2;
        auto draw = [this](int at) {
            DrawLine(at);
            DrawRubyLine(at);
        };
        draw(d);
        // Earlier entries stand before the focused one along the axis, later ones after it.
        for (int n = focus - 1, f = d; n >= 0 && f >= 0; --n) {
            f -= FetchEntry(n);
            draw(f);
        }
        d += size;
        // Later entries are laid out first and drawn at d, until a start passes the extent less 3.
        for (int n = focus + 1; n < entryCount_ && d <= Extent() - 3; ++n) {
            size = FetchEntry(n);
            draw(d);
            d += size;
        }
    }
    // Uploads once after all drawing.
    if (textUsable_) texture_->Upload(nullptr);
}

void BackLog::Scroll(int delta) {
    if (entryCount_ <= 0) return;
    // For example, focus 1 with a step of -3 stops at entry 0.
    focus_ = std::clamp(focus_ + delta, 0, entryCount_ - 1);
    Redraw(focus_);
}

int BackLog::OnCommand(int index) {
    static const int kSteps[] = {-3, -1, 1, 3};
    if (index >= 0 && index < kClose) {
        Scroll(kSteps[index]);
        return 1;
    }
    if (index == kClose) {
        host_->SetMenuType(0);
        return 0;
    }
    // Indexes outside 0 to kClose do nothing.
    return 1;
}

int BackLog::Update() {
    if (menuBase::Update() == 0) return 0;
    const int wheel = Input().wheel;
    // A positive wheel moves to the earlier entry, a negative one to the later entry.
    if (wheel > 0) Scroll(-1);
    if (wheel < 0) Scroll(1);
    return 1;
}

bool BackLog::OnBack() {
    host_->SetMenuType(0);
    return true;
}

void BackLog::Navigate(int direction) {
    const int s = selection_;
    const bool scroll = s >= 0 && s < kClose;
    switch (direction) {
    // Directions 0 and 1 move between close and a scroll button (0 to button 0, 1 to button 3).
    case 0: selection_ = s == kClose ? 0 : kClose; break;
    case 1: selection_ = s == kClose ? 3 : kClose; break;
    // Moves back through the scroll buttons, wrapping 0 to 3; nothing happens on close or with no
    // selection.
    case 2:
        if (s >= 1 && s <= 3) selection_ = s - 1;
        if (s == 0) selection_ = 3;
        break;
    case 3:
        // Moves forward through the scroll buttons, wrapping 3 to 0.
        if (scroll) selection_ = s == 3 ? 0 : s + 1;
        break;
    default: break;
    }
}

void BackLog::DrawContents() {
    // The chip is drawn even when the text picture is unusable.
    DrawChip(selection_);
    if (!textUsable_) return;
    BindScreenTexture(texture_.Get());
    textSprite_->Draw();
    // Only the strips filled by the last Redraw are drawn.
    for (int i = 0; i < stripsUsed_ && i < kStripCount; ++i)
        if (strips_[i]) strips_[i]->Draw();
}

bool BackLog::OnLostDevice() {
    // Only the device texture is released; the picture stays for the restore in OnResetDevice.
    if (IsCreated() && texture_) texture_->ReleaseDeviceTexture();
    return menuBase::OnLostDevice();
}

bool BackLog::OnResetDevice() {
    if (!IsCreated()) return true;
    menuBase::OnResetDevice();
    // Picks the hit map again, which also recomputes rubyYOffset_ before the strips are placed.
    SelectHitMap();
    if (texture_ && picture_ && picture_->GetBits()) {
        textUsable_ = texture_->Restore();
        if (!textUsable_) DebugLog("%s : テクスチャの確保に失敗しました。\n", kOwner);
    }
    PlaceTextSprite();
    // Redraw fills and uploads the picture again; reset reports success even when the texture
    // could not be restored.
    Redraw(focus_);
    return true;
}
