// CONUNIT: colour schemes, positioned writing, numbers with thousands
// separators, cursor control, key input, screen save and restore, boxes.
#include "console/conunit.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <span>

#include "console/console.h"
#include "console/heap.h"
#include "console/internal.h"

namespace console {

namespace {

struct Scheme {
  std::uint8_t background, colour;
};

// The values passed to the console; its rules make the attribute bytes
// 02h 70h 0Bh 01h 83h F0h 8Ah 09h 81h 89h.
constexpr std::array<Scheme, 10> Schemes = {{
    {0, 2}, {7, 0}, {0, 11}, {0, 1}, {0, 19}, {15, 16}, {8, 26}, {0, 9}, {8, 17}, {8, 25},
}};

std::uint8_t LowByte(std::int16_t value) { return static_cast<std::uint8_t>(value & 0xFF); }

// The digits of |value| with more fraction digits than `decimals`, exact
// up to the digit after the last one shown: a double of magnitude 1 or more
// has at most 52 fraction digits, a smaller one up to 1074.
std::string ExactDigits(double magnitude) {
  const int precision = magnitude >= 1.0 ? 60 : 1100;
  std::string digits(std::snprintf(nullptr, 0, "%.*f", precision, magnitude) + 1, '\0');
  std::snprintf(digits.data(), digits.size(), "%.*f", precision, magnitude);
  digits.pop_back();
  return digits;
}

// A whole number below 2^53 in magnitude, as the callers pass nearly always.
std::string WholeFixedPoint(double magnitude, bool negative, int decimals) {
  char text[48];
  char* end = text;
  if (negative) *end++ = '-';
  end = std::to_chars(end, text + 24, static_cast<std::int64_t>(magnitude)).ptr;
  if (decimals > 0) {
    *end++ = '.';
    end = std::fill_n(end, decimals, '0');
  }
  return std::string(text, end);
}

// The value in fixed point with `decimals` decimals, rounded half away from
// zero on its exact binary value; a negative value keeps its "-" even when
// it rounds to zero.
std::string FixedPoint(double value, int decimals) {
  if (!std::isfinite(value)) return std::isnan(value) ? "nan" : (value < 0 ? "-inf" : "inf");
  const double magnitude = std::fabs(value);
  const bool negative = value < 0;
  if (magnitude < 9.0e15 && magnitude == std::floor(magnitude)) {
    return WholeFixedPoint(magnitude, negative, decimals);
  }
  if (magnitude < 9.0e15 && decimals == 0) {  // the fraction m - floor(m) is exact here
    const double whole = std::floor(magnitude) + (magnitude - std::floor(magnitude) >= 0.5 ? 1 : 0);
    return WholeFixedPoint(whole, negative, 0);
  }
  const std::string digits = ExactDigits(magnitude);
  const std::size_t point = digits.find('.');
  std::string all = digits.substr(0, point) + digits.substr(point + 1, decimals);
  if (digits[point + 1 + decimals] >= '5') {
    int i = static_cast<int>(all.size()) - 1;
    for (; i >= 0 && all[i] == '9'; --i) all[i] = '0';
    if (i < 0) all.insert(all.begin(), '1');
    else ++all[i];
  }
  std::string text = all.substr(0, all.size() - decimals);
  if (decimals > 0) {
    text += '.';
    text += all.substr(all.size() - decimals);
  }
  if (negative) text.insert(text.begin(), '-');
  return text;
}

}  // namespace

void SetScheme(std::int16_t scheme) {
  if (scheme < 0 || scheme > 9) return;
  SetBackground(Schemes[scheme].background);
  SetTextColour(Schemes[scheme].colour);
}

void WriteAt(std::string_view text, std::int16_t column, std::int16_t row, std::int16_t scheme) {
  SetScheme(scheme);
  GoTo(LowByte(column), LowByte(row));
  WriteText(text.substr(0, String::MaxLength));
  SetScheme(0);
}

std::string FormatNumber(double value, std::int16_t width, std::int16_t decimals) {
  constexpr std::size_t MaxField = 80;
  if (width <= 0) return {};
  const std::size_t shownWidth = std::min<std::size_t>(static_cast<std::size_t>(width), MaxField);
  const int places = std::clamp<int>(decimals, 0, 11);
  // The padded text keeps its first 80 characters: a field wider than that
  // shows blanks only, and a longer number loses its last characters.
  std::string s = FixedPoint(value, places);
  if (s.size() < static_cast<std::size_t>(width)) s.insert(0, static_cast<std::size_t>(width) - s.size(), ' ');
  s.resize(std::min(s.size(), MaxField));
  const int lastInteger = static_cast<int>(s.size()) - places - (places > 0 ? 1 : 0);
  std::string grouped;
  for (int i = 1; i <= static_cast<int>(s.size()); ++i) {
    const char c = s[i - 1];
    grouped += c;
    const int after = lastInteger - i;
    if (i <= lastInteger && after > 0 && after % 3 == 0 && c != '-' && c != ' ') grouped += ',';
  }
  return grouped.substr(grouped.size() - std::min(grouped.size(), shownWidth));
}

void ShowNumber(double value, std::int16_t column, std::int16_t row, std::int16_t scheme,
                std::int16_t width, std::int16_t decimals) {
  WriteAt(FormatNumber(value, width, decimals), column, row, scheme);
}

void CursorOff() { SetCursorShape(32, 0); }

void CursorOn() {
  if ((VideoMode() & 0x07) == 0x07) SetCursorShape(12, 13);
  else SetCursorShape(6, 7);
}

void GetKey(std::int16_t& key) {
  const std::uint8_t code = ReadKey();
  key = code != 0 ? code : static_cast<std::int16_t>(ReadKey() + 127);
}

namespace {

constexpr std::uint16_t MonochromeSegment = 0xB000;
constexpr std::uint16_t ColourSegment = 0xB800;

struct SavedScreen {
  HeapMarker mark = 0;
  std::uint16_t segment = ColourSegment;
  std::span<std::uint8_t> copy;
};

SavedScreen saved;

std::uint16_t ScreenSegment() {
  return (EquipmentByte() & 0x30) == 0x30 ? MonochromeSegment : ColourSegment;
}

}  // namespace

void SaveScreen() {
  saved.segment = ScreenSegment();
  saved.mark = MarkHeap();
  saved.copy = Allocate(Screen::MemoryBytes);
  const Screen::Memory& memory = ScreenMemory(saved.segment);
  std::copy(memory.begin(), memory.end(), saved.copy.begin());
}

void RestoreScreen() {
  if (saved.copy.size() != Screen::MemoryBytes) return;  // no SaveScreen before
  saved.segment = ScreenSegment();
  std::copy(saved.copy.begin(), saved.copy.end(), ScreenMemory(saved.segment).begin());
  ScreenChanged();
  saved.copy = {};
  ReleaseHeap(saved.mark);
}

void DrawBox(std::int16_t left, std::int16_t top, std::int16_t right, std::int16_t bottom,
             std::int16_t scheme) {
  SetWindow(LowByte(left), LowByte(top), LowByte(right), LowByte(bottom));
  ClearWindow();
  SetWindow(1, 1, 80, 25);
  WriteAt("\xC9", left, top, scheme);
  WriteAt("\xBB", right, top, scheme);
  WriteAt("\xC8", left, bottom, scheme);
  WriteAt("\xBC", right, bottom, scheme);
  for (int i = 1; i <= right - left - 1; ++i) {
    WriteAt("\xCD", static_cast<std::int16_t>(left + i), top, scheme);
    WriteAt("\xCD", static_cast<std::int16_t>(left + i), bottom, scheme);
  }
  for (int i = 1; i <= bottom - top - 1; ++i) {
    WriteAt("\xBA", left, static_cast<std::int16_t>(top + i), scheme);
    WriteAt("\xBA", right, static_cast<std::int16_t>(top + i), scheme);
  }
}

void ForgetSavedScreen() { saved = SavedScreen{}; }

}  // namespace console
