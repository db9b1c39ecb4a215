/*
 * Shared pieces of the renderers' answers, written as 8-bit text into a body. It scales and counts
 * a snapshot's stored readings, formats numbered pieces with '.' as the decimal point, and looks
 * up a reading's name. It writes shortest round-trip numbers, 1-based indices and a reading's
 * limits, state and alarm in JSON, and escapes text for JSON and markup. All wide text passes
 * through AppendNarrowed, which copies ASCII byte for byte and hands anything else to WideToAnsi
 * whole.
 */
#include "agent/render_common.h"

#include <charconv>

#include "agent/renderers.h"
#include "foundation/conversions.h"
#include "foundation/format.h"

namespace render {
namespace {

// Stack buffer size for one piece; a piece that fails to format or fills it to within one
// character is formatted again into a CWString.
constexpr int kPieceChars = 256;

// Appends wide text as 8-bit text. Pieces are nearly always ASCII, which every
// ANSI code page and UTF-8 write as the same bytes: those are copied directly.
void AppendNarrowed(std::string& body, std::wstring_view text) {
  // The body is grown first and written in place; at the first character of 0x80 or above it is
  // cut back to `start`, so the ASCII already copied is dropped, not doubled. For "25°C" the '°'
  // at position 2 triggers this, and WideToAnsi appends all four characters.
  const std::size_t start = body.size();
  body.resize(start + text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (static_cast<std::uint32_t>(text[i]) >= 0x80) {
      body.resize(start);
      body += WideToAnsi(text);
      return;
    }
    body[start + i] = static_cast<char>(text[i]);
  }
}

}  // namespace

// The index is not checked here: callers keep it below Count. For example, a stored temperature of
// 4250 gives 42.5, and a stored fan of 1200 gives 1200 on the page and 12 in JSON.
double Scaled(const SensorSnapshot& s, Kind kind, int index, bool json) {
  // Read by value: the record is packed.
  switch (kind) {
    case Kind::Temperature:
      return static_cast<double>(s.temps[index]) / 100.0;
    case Kind::Fan: {
      double fan = static_cast<double>(s.fans[index]);
      return json ? fan / 100.0 : fan;  // consumers of the JSON rely on this scale
    }
    case Kind::Voltage:
      return static_cast<double>(s.volts[index]) / 100.0;
  }
  // Only reached for a value outside the three enumerators.
  return 0;
}

int Count(const SensorSnapshot& s, Kind kind) {
  switch (kind) {
    case Kind::Temperature:
      return EntriesToRead(s.numTemps);
    case Kind::Fan:
      return EntriesToRead(s.numFans);
    case Kind::Voltage:
      return EntriesToRead(s.numVolts);
  }
  return 0;
}

void AppendPiece(std::string& body, const wchar_t* format, double value, int number) {
  // Pieces are short: format them on the stack rather than in a string object.
  FormatArgList args;
  // The number goes first, so a format's {0} is the entry number and {1} the value; without a
  // number, the value is {0}.
  if (number > 0) args.push_back(FormatArg(number));
  args.push_back(FormatArg(value));
  wchar_t piece[kPieceChars];
  int length = FormatToBuffer(format, piece, kPieceChars, args);
  // A length reaching kPieceChars - 1 is treated as possibly cut short, so the piece is made again
  // without a size limit.
  if (length < 0 || length >= kPieceChars - 1) {
    CWString long_piece;  // never for the system's own pieces, but kept whole
    Format(long_piece, format, args);
    long_piece.Replace(L",", L".");
    AppendNarrowed(body, long_piece.View());
    return;
  }
  // Every comma becomes '.', those in the format's own text as well as a locale's decimal comma.
  for (int i = 0; i < length; ++i) {
    if (piece[i] == L',') piece[i] = L'.';
  }
  AppendNarrowed(body, std::wstring_view(piece, static_cast<std::size_t>(length)));
}

void AppendWide(std::string& body, const CWString& text) { AppendNarrowed(body, text.View()); }

const SensorName* NameOf(const SensorNames* names, ReadingKind kind, int index) {
  // Null when there are no names, when no reading has a name, when the index is out of range, or
  // when this reading's name is empty.
  if (names == nullptr || !names->any) return nullptr;
  const auto& list = names->kinds[static_cast<int>(kind)];
  if (index < 0 || static_cast<std::size_t>(index) >= list.size()) return nullptr;
  const SensorName& name = list[static_cast<std::size_t>(index)];
  return name.name.empty() ? nullptr : &name;
}

void AppendShortestNumber(std::string& body, double value) {
  char text[64];
  // to_chars with no format or precision gives the shortest text that reads back as the same
  // double, and it ignores the locale. If it fails, nothing is appended.
  auto [end, error] = std::to_chars(text, text + sizeof text, value);
  body.append(text, error == std::errc() ? static_cast<std::size_t>(end - text) : 0);
}

void AppendHistoryValue(std::string& body, ReadingKind kind, std::int32_t stored) {
  AppendShortestNumber(body, FromHistoryUnits(kind, stored));
}

void AppendIndex(std::string& body, int i) {
  char digits[16];
  // i = 0 writes "1"; 16 characters hold any int.
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, i + 1);
  body.append(digits, error == std::errc() ? static_cast<std::size_t>(end - digits) : 0);
}

// Limits come in a fixed order, and absent ones are skipped; `first` decides the leading comma.
// With only high_critical 90 and low_warning 5 the result is
// ,"limits":{"high_critical":90,"low_warning":5},"state":"..." and with none it is "limits":{}.
void AppendStatus(std::string& body, const ReadingStatus& status) {
  const std::pair<const std::optional<double>&, const char*> limits[] = {
      {status.limits.high_warning, "high_warning"},
      {status.limits.high_critical, "high_critical"},
      {status.limits.low_warning, "low_warning"},
      {status.limits.low_critical, "low_critical"},
  };
  body.append(",\"limits\":{");
  bool first = true;
  for (const auto& [limit, word] : limits) {
    if (!limit) continue;
    body.append(first ? "\"" : ",\"").append(word).append("\":");
    AppendShortestNumber(body, *limit);
    first = false;
  }
  body.append("},\"state\":\"").append(limits::StateName(status.state)).append("\"");
  if (status.alarm) body.append(",\"alarm\":").append(*status.alarm ? "true" : "false");
}

}  // namespace render

std::string EscapeJson(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char code[8];
          std::snprintf(code, sizeof code, "\\u%04X", c);
          out += code;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

// Only &, <, > and " are replaced; every other byte, including those of 0x80 and above, is copied.
std::string EscapeMarkup(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}
