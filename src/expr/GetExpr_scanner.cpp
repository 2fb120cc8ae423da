// Token scanner of the evaluator: turns the text at the scan position into one
// token at a time (numbers, words, operators, extended names in brackets and
// the end marks), upper-casing words with the code page 1251 mapping and
// classifying them through the reserved-word table.
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "expr/GetExpr.h"
#include "expr/GetExpr_tokens.h"

namespace tq4 {
namespace expr {
namespace {

// Upper case of every byte in code page 1251: Latin a-z, the Russian letters
// (E0..FF to C0..DF) and the other Cyrillic letters of the code page, each
// with its own capital. Other bytes map to themselves.
constexpr std::array<unsigned char, 256> MakeUpperTable() {
  std::array<unsigned char, 256> t{};
  for (int i = 0; i < 256; ++i) {
    t[i] = static_cast<unsigned char>(i);
  }
  for (int i = 'a'; i <= 'z'; ++i) {
    t[i] = static_cast<unsigned char>(i - 'a' + 'A');
  }
  for (int i = 0xE0; i <= 0xFF; ++i) {
    t[i] = static_cast<unsigned char>(i - 0x20);
  }
  // Small letter -> capital letter, outside the two runs above.
  constexpr unsigned char pairs[][2] = {
      {0x90, 0x80},  // dje
      {0x83, 0x81},  // gje
      {0x9A, 0x8A},  // lje
      {0x9C, 0x8C},  // nje
      {0x9D, 0x8D},  // kje
      {0x9E, 0x8E},  // tshe
      {0x9F, 0x8F},  // dzhe
      {0xA2, 0xA1},  // short u
      {0xB3, 0xB2},  // byelorussian-ukrainian i
      {0xB4, 0xA5},  // ghe with upturn
      {0xB8, 0xA8},  // io
      {0xBA, 0xAA},  // ukrainian ie
      {0xBC, 0xA3},  // je
      {0xBE, 0xBD},  // dze
      {0xBF, 0xAF},  // yi
  };
  for (const auto& p : pairs) {
    t[p[0]] = p[1];
  }
  return t;
}

constexpr std::array<unsigned char, 256> kUpper = MakeUpperTable();

// Characters that end a word: blank and the punctuation below, plus the NUL
// that ends the text. Tab, "$", "#", "@", digits, letters, "_", control
// characters and bytes above 127 belong to the word.
constexpr std::array<bool, 256> MakeNameDelimiters() {
  std::array<bool, 256> t{};
  constexpr std::string_view chars = " !\"%&'()*+,-./:;<=>?[\\]^`{|}~";
  for (char c : chars) {
    t[static_cast<unsigned char>(c)] = true;
  }
  t[0] = true;
  return t;
}

constexpr std::array<bool, 256> kNameDelimiters = MakeNameDelimiters();

// The reserved words and the token codes they are given; the codes must agree
// with the constants of GetExpr_tokens.h. The order is that of the stored
// table; "PI" (its 16th entry) is turned into a number by the scanner before
// the table is searched, so it is not listed.
struct ReservedWord {
  std::string_view word;
  std::uint8_t code;
};
constexpr ReservedWord kReservedWords[] = {
    {"DIV", tkDiv},       {"MOD", tkMod},       {"AND", tkAnd},       {"OR", tkOr},
    {"XOR", tkXor},       {"NOT", fnNot},       {"SIN", fnSin},       {"COS", fnCos},
    {"TAN", fnTan},       {"ASN", fnArcSin},    {"ACS", fnArcCos},    {"ATN", fnArcTan},
    {"ARCSIN", fnArcSin}, {"ARCCOS", fnArcCos}, {"ARCTAN", fnArcTan}, {"ABS", fnAbs},
    {"SQR", fnSqr},       {"INT", fnInt},       {"ROUND", fnRound},   {"TRUNC", fnTrunc},
    {"FRAC", fnFrac},     {"SIGNUM", fnSignum}, {"LN", fnLn},         {"EXP", fnExp},
    {"SHL", tkShl},       {"SHR", tkShr},       {"BITAND", tkBitAnd}, {"BITOR", tkBitOr},
    {"BITXOR", tkBitXor},
};

// The constant PI: the extended value nearest to this decimal, on purpose not
// the exact value of pi.
constexpr long double kPi = 3.14159265359L;

// For each letter, the entries of kReservedWords that begin with it, as a bit
// mask, so that a name is compared only with the few words sharing its first
// letter.
constexpr std::array<std::uint32_t, 26> MakeWordsByLetter() {
  std::array<std::uint32_t, 26> t{};
  for (std::size_t i = 0; i < std::size(kReservedWords); ++i) {
    t[static_cast<std::size_t>(kReservedWords[i].word[0] - 'A')] |= 1U << i;
  }
  return t;
}

constexpr std::array<std::uint32_t, 26> kWordsByLetter = MakeWordsByLetter();
static_assert(std::size(kReservedWords) <= 32, "the masks hold one bit per word");

// The token code of an upper-cased word: a reserved word's code, else tkName.
std::uint8_t LookupWord(std::string_view word) {
  const auto first = static_cast<unsigned char>(word[0]);
  if (first < 'A' || first > 'Z') {
    return tkName;
  }
  for (std::uint32_t m = kWordsByLetter[first - 'A']; m != 0; m &= m - 1) {
    const ReservedWord& r = kReservedWords[std::countr_zero(m)];
    if (r.word == word) {
      return r.code;
    }
  }
  return tkName;
}

bool IsWordStart(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 192;
}

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// The value of each byte as a hexadecimal digit, or -1.
constexpr std::array<std::int8_t, 256> kHexDigit = [] {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<std::int8_t>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) t[c] = static_cast<std::int8_t>(c - 'A' + 10);
  for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<std::int8_t>(c - 'a' + 10);
  return t;
}();

int HexDigit(char ch) { return kHexDigit[static_cast<unsigned char>(ch)]; }

}  // namespace

}  // namespace expr

using namespace expr;

// Reads the next token at the scan position into `token_`. Blanks and tabs
// before it are passed over. End marks (NUL, CR, ":", ";", "//") are not
// consumed, so the position then stays on them. On a scan error the error
// code is set and the position stays at the offending character (an extended
// name is the exception: it is consumed even when faulty).
void TExpression::NextToken() {
  token_.Kind = tkNone;
  token_.Text.clear();
  ZeroValue(token_.Number);

  const char* p = pos_;
  if (static_cast<unsigned char>(*p) <= ' ') {
    while (*p == ' ' || *p == '\t') {
      ++p;
    }
    pos_ = p;
  }

  const auto c = static_cast<unsigned char>(*p);
  switch (c) {
    case '\0':
    case '\r':
    case ':':
    case ';':
      token_.Kind = tkEnd;
      return;
    case '/':
      if (p[1] == '/') {  // a comment runs to the end of the text
        token_.Kind = tkEnd;
        return;
      }
      token_.Kind = c;
      pos_ = p + 1;
      return;
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case '-':
    case '=':
    case '^':
    case '%':
      token_.Kind = c;
      pos_ = p + 1;
      return;
    case '&':
      token_.Kind = tkBitAnd;
      pos_ = p + 1;
      return;
    case '|':
      token_.Kind = tkBitOr;
      pos_ = p + 1;
      return;
    case '<':
      // Three checks in a row, each on the character then current, so "<>="
      // ends as one less-or-equal token.
      token_.Kind = '<';
      ++p;
      if (*p == '>') {
        ++p;
        token_.Kind = tkNotEqual;
      }
      if (*p == '<') {
        ++p;
        token_.Kind = tkShl;
      }
      if (*p == '=') {
        ++p;
        token_.Kind = tkLessEqual;
      }
      pos_ = p;
      return;
    case '>':
      token_.Kind = '>';
      ++p;
      if (*p == '=') {
        ++p;
        token_.Kind = tkGreaterEqual;
      }
      if (*p == '>') {
        ++p;
        token_.Kind = tkShr;
      }
      pos_ = p;
      return;
    case '[':
      if (!extended_names_) {
        error_ = eeSyntax;
        return;
      }
      ScanExtendedName();
      return;
    default:
      break;
  }

  if (c == '.' || IsDigit(c)) {
    ScanNumberToken();
    return;
  }
  if (IsWordStart(c)) {
    ScanWord();
    return;
  }
  error_ = eeSyntax;  // not a character of any token
}

// A number at the scan position. Plain decimal integers of up to 18 digits
// and hexadecimal integers of up to 15 digits (the usual forms in an interval
// expression) are exact in the 64-bit mantissa, so they are read here
// directly, with the value and end ScanNumber would give; every other form,
// and anything unusual after the digits, goes to ScanNumber.
void TExpression::ScanNumberToken() {
  const char* p = pos_;
  std::uint64_t n = 0;  // wraps harmlessly on long digit strings, which go to ScanNumber
  const char* q = p;
  bool exact = false;
  if (q[0] == '0' && (q[1] == 'x' || q[1] == 'X')) {
    q += 2;
    for (int d = HexDigit(*q); d >= 0; d = HexDigit(*++q)) {
      n = (n << 4) | static_cast<std::uint64_t>(d);
    }
    const auto digits = q - p - 2;
    exact = digits >= 1 && digits <= 15;
  } else {
    for (unsigned d = static_cast<unsigned char>(*q) - 48U; d <= 9;
         d = static_cast<unsigned char>(*++q) - 48U) {
      n = n * 10 + d;
    }
    const auto digits = q - p;
    const auto next = static_cast<unsigned char>(*q);
    exact = digits >= 1 && digits <= 18 && next != '.' && kNameDelimiters[next];
  }
  if (!exact) {
    ScanOtherNumber();
    return;
  }
  token_.Kind = tkNumber;
  SetInteger(token_.Number, n);  // below 2^63: exact
  pos_ = q;
}

// Every number form other than the short integers, through ScanNumber.
void TExpression::ScanOtherNumber() {
  const char* end = pos_;
  if (ScanNumber(pos_, end, token_.Number)) {
    token_.Kind = tkNumber;
    pos_ = end;
  } else {
    error_ = eeNumber;
  }
}

// A word at the scan position: up to the next name delimiter, upper-cased.
// PI becomes a number; reserved words get their codes; anything else is a
// name.
void TExpression::ScanWord() {
  const char* p = pos_;
  const char* q = p + 1;
  while (!kNameDelimiters[static_cast<unsigned char>(*q)]) {
    ++q;
  }
  // Copy and upper-case in one pass (the text was cleared by NextToken).
  for (const char* c = p; c != q; ++c) {
    token_.Text.push_back(static_cast<char>(kUpper[static_cast<unsigned char>(*c)]));
  }
  pos_ = q;
  if (token_.Text.size() == 2 && token_.Text[0] == 'P' && token_.Text[1] == 'I') {
    token_.Kind = tkNumber;
    MoveValue(token_.Number, kPi);
  } else {
    token_.Kind = LookupWord(token_.Text);
  }
}

// Reads an extended name: everything after "[" up to the first "]", exactly
// as written. A byte below 20 (the NUL included) ends it unclosed. The name is
// consumed with its bracket (or the control byte, but never the NUL); an
// empty or unclosed name gives eeExtendedName, a name followed by "(" gives
// eeExtendedFunction, as extended names cannot be called.
void TExpression::ScanExtendedName() {
  const char* start = pos_ + 1;
  const char* q = start;
  while (static_cast<unsigned char>(*q) >= 20 && *q != ']') {
    ++q;
  }
  const bool closed = *q == ']';
  token_.Text.assign(start, q);
  if (*q != '\0') {
    ++q;
  }
  pos_ = q;

  const char* look = q;
  while (*look == ' ' || *look == '\t') {
    ++look;
  }
  if (*look == '(') {
    error_ = eeExtendedFunction;
  }
  if (!closed || token_.Text.empty()) {
    error_ = eeExtendedName;
  }
  token_.Kind = tkName;
}

}  // namespace tq4
