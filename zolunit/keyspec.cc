// The key spec: up to seven from-to column ranges separated by commas, such
// as 7-24,26-51,53-68. Range k becomes zol field k.
//
// A piece is split at its first "-"; each side is cut to 4 characters and
// must convert by the text-to-number rule. A piece that a comma ends and the
// last piece report their faults under different codes. Once the whole
// key spec is split, each range in turn must be 3 to 256 columns wide, end before
// the record's CR LF and start at column 1 or later.
#include "console/number.h"
#include "zolunit/builder.h"

using console::Text;
using console::TextToInt16;
using zolunit::ZolFields;
using zolunit::ZolHandle;

namespace {

struct PieceCodes {
  std::int16_t tooMany, noDash, badFrom, badTo;
};
constexpr PieceCodes CommaEnded{150, 22, 20, 21};
constexpr PieceCodes LastPiece{151, 25, 23, 24};

void TakePiece(std::string_view piece, const PieceCodes& codes) {
  ZolHandle& zol = State.Zol;
  if (++zol.KeyCount > ZolFields) Fail(codes.tooMany, "");
  const std::size_t dash = piece.find('-');
  if (dash == std::string_view::npos) Fail(codes.noDash, piece);
  const Text<4> fromText = piece.substr(0, dash);
  const auto from = TextToInt16(fromText);
  if (!from) Fail(codes.badFrom, fromText);
  zol.FieldStart[zol.KeyCount - 1] = *from;
  const Text<4> toText = piece.substr(dash + 1);
  const auto to = TextToInt16(toText);
  if (!to) Fail(codes.badTo, toText);
  zol.FieldEnd[zol.KeyCount - 1] = *to;
}

void CheckRange(std::int16_t from, std::int16_t to, std::int32_t recLen) {
  if (to - from < 2) Fail(26, "- they must be at least 3 chars");
  if (to - from > 255) Fail(27, "- key is too long");
  if (to > recLen - 2) Fail(28, "- key is bigger than datafile record");
  if (from < 1) Fail(29, "- key is less than 1");
}

}  // namespace

void ParseKeySpec() {
  ZolHandle& zol = State.Zol;
  zol.KeyCount = 0;
  zol.FieldStart.fill(0);
  zol.FieldEnd.fill(0);
  Text<99> piece;
  for (const char c : State.KeySpec.view()) {
    if (c != ',') {
      piece += c;
      continue;
    }
    TakePiece(piece, CommaEnded);
    piece = "";
  }
  TakePiece(piece, LastPiece);
  for (int i = 0; i < zol.KeyCount; ++i) CheckRange(zol.FieldStart[i], zol.FieldEnd[i], zol.RecLen);
}
