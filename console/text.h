// Text<Max>: the system's length-prefixed text of a declared maximum length.
//
// Invariant: size() <= Max <= 255. Storing a longer text keeps its first Max
// characters, silently, exactly as every text of the system behaves. Texts
// hold bytes (code page 437 on screen), compare by content with other texts,
// string literals and std::string, and convert to std::string_view for free.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace console {

template <std::size_t Max>
class Text {
  static_assert(Max >= 1 && Max <= 255, "texts hold at most 255 characters");

 public:
  static constexpr std::size_t MaxLength = Max;

  constexpr Text() = default;
  constexpr Text(std::string_view s) { Assign(s); }
  constexpr Text(const char* s) { Assign(std::string_view(s)); }
  Text(const std::string& s) { Assign(std::string_view(s)); }
  template <std::size_t N>
  constexpr Text(const Text<N>& other) { Assign(other.view()); }

  constexpr Text& operator=(std::string_view s) { Assign(s); return *this; }
  constexpr Text& operator=(const char* s) { Assign(std::string_view(s)); return *this; }
  Text& operator=(const std::string& s) { Assign(std::string_view(s)); return *this; }
  template <std::size_t N>
  constexpr Text& operator=(const Text<N>& other) { Assign(other.view()); return *this; }

  // Appends, keeping at most Max characters.
  constexpr Text& operator+=(std::string_view s) {
    std::size_t n = 0;
    while (n < s.size() && length_ < Max) chars_[length_++] = s[n++];
    return *this;
  }
  constexpr Text& operator+=(char c) { return *this += std::string_view(&c, 1); }

  constexpr std::size_t size() const { return length_; }
  constexpr bool empty() const { return length_ == 0; }
  // Characters are indexed from 0 here; callers that count from 1 subtract.
  constexpr char& operator[](std::size_t i) { return chars_[i]; }
  constexpr char operator[](std::size_t i) const { return chars_[i]; }
  // The character code 0 to 255 at index i.
  constexpr std::uint8_t code(std::size_t i) const { return static_cast<std::uint8_t>(chars_[i]); }
  constexpr char* data() { return chars_.data(); }
  constexpr const char* data() const { return chars_.data(); }
  // Sets the length directly, for routines that fill data() themselves.
  constexpr void resize(std::size_t n, char fill = ' ') {
    if (n > Max) n = Max;
    for (std::size_t i = length_; i < n; ++i) chars_[i] = fill;
    length_ = static_cast<std::uint8_t>(n);
  }

  constexpr std::string_view view() const { return {chars_.data(), length_}; }
  constexpr operator std::string_view() const { return view(); }
  std::string str() const { return std::string(view()); }

  friend constexpr bool operator==(const Text& a, const Text& b) { return a.view() == b.view(); }
  friend constexpr bool operator==(const Text& a, std::string_view b) { return a.view() == b; }
  friend constexpr bool operator==(const Text& a, const char* b) { return a.view() == std::string_view(b); }
  friend bool operator==(const Text& a, const std::string& b) { return a.view() == b; }

 private:
  constexpr void Assign(std::string_view s) {
    length_ = static_cast<std::uint8_t>(s.size() < Max ? s.size() : Max);
    for (std::size_t i = 0; i < length_; ++i) chars_[i] = s[i];
  }

  std::array<char, Max> chars_{};
  std::uint8_t length_ = 0;
};

// The general text of the system: any text fits in 255 characters.
using String = Text<255>;

// Joins two texts as the system does: the result is cut to 255 characters.
inline String Join(std::string_view a, std::string_view b) {
  String s(a);
  s += b;
  return s;
}

// `text` without the blanks at its end, as the system's blank-filled names
// and messages are used.
constexpr std::string_view WithoutTrailingBlanks(std::string_view text) {
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

// `text` without the blanks at either end, as a field's value is shown.
constexpr std::string_view WithoutBlanksAround(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  return first == std::string_view::npos ? std::string_view() : WithoutTrailingBlanks(text.substr(first));
}

// `text` in double quotes, as the programs' messages show a text they were
// given or found. (Built by appending: g++ 12 takes a literal joined to a
// temporary string for an overlapping copy, -Wrestrict.)
inline std::string Quoted(std::string_view text) {
  std::string quoted = "\"";
  quoted.append(text);
  quoted += '"';
  return quoted;
}

}  // namespace console
