// Messages of the evaluator's error codes, in Russian, as code page 1251
// bytes (the UI converts them at its boundary). Each line carries the text in
// UTF-8 as a comment; the spelling of the texts is kept as the program has
// always shown it.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "expr/GetExpr.h"

namespace tq4 {
namespace {

// Indexed by TExpErr: keep the same order as the enum in GetExpr.h. Codes 10
// to 13 quote the current token's text between a prefix and a suffix; code 16
// is built in DebugMessage.
struct Message {
  const char* prefix;
  const char* suffix;  // nullptr: the message has no quoted name
};
constexpr Message kMessages[] = {
    /* eeOk */ {"O.K.", nullptr},
    /* eeSyntax */  // Синтаксическая ошибка
    {"\xD1\xE8\xED\xF2\xE0\xEA\xF1\xE8\xF7\xE5\xF1\xEA\xE0\xFF \xEE\xF8\xE8\xE1\xEA\xE0", nullptr},
    /* eeNumber */  // Ошибка в числе
    {"\xCE\xF8\xE8\xE1\xEA\xE0 \xE2 \xF7\xE8\xF1\xEB\xE5", nullptr},
    /* eeBrackets */  // Непарные скобки
    {"\xCD\xE5\xEF\xE0\xF0\xED\xFB\xE5 \xF1\xEA\xEE\xE1\xEA\xE8", nullptr},
    /* eeExtendedName */  // Ошибка в расширенном имени
    {"\xCE\xF8\xE8\xE1\xEA\xE0 \xE2 \xF0\xE0\xF1\xF8\xE8\xF0\xE5\xED\xED\xEE\xEC "
     "\xE8\xEC\xE5\xED\xE8",
     nullptr},
    /* eeExtendedFunction */  // Функции с расширенным именем не допустимы
    {"\xD4\xF3\xED\xEA\xF6\xE8\xE8 \xF1 \xF0\xE0\xF1\xF8\xE8\xF0\xE5\xED\xED\xFB\xEC "
     "\xE8\xEC\xE5\xED"
     "\xE5\xEC \xED\xE5 \xE4\xEE\xEF\xF3\xF1\xF2\xE8\xEC\xFB",
     nullptr},
    /* eeDivisionByZero */  // Деление на нуль
    {"\xC4\xE5\xEB\xE5\xED\xE8\xE5 \xED\xE0 \xED\xF3\xEB\xFC", nullptr},
    /* eeOverflow */  // Переполнение при вычислении
    {"\xCF\xE5\xF0\xE5\xEF\xEE\xEB\xED\xE5\xED\xE8\xE5 \xEF\xF0\xE8 "
     "\xE2\xFB\xF7\xE8\xF1\xEB\xE5\xED"
     "\xE8\xE8",
     nullptr},
    /* eeNotExpression */  // Это не выражение!!!
    {"\xDD\xF2\xEE \xED\xE5 \xE2\xFB\xF0\xE0\xE6\xE5\xED\xE8\xE5!!!", nullptr},
    /* eeTypeMismatch */  // Несоответсвие типов
    {"\xCD\xE5\xF1\xEE\xEE\xF2\xE2\xE5\xF2\xF1\xE2\xE8\xE5 \xF2\xE8\xEF\xEE\xE2", nullptr},
    /* eeBadIndex */  // Некорректный индекс "<name>".
    {"\xCD\xE5\xEA\xEE\xF0\xF0\xE5\xEA\xF2\xED\xFB\xE9 \xE8\xED\xE4\xE5\xEA\xF1 \"", "\"."},
    /* eeUnknownVariable */  // Переменная "<name>" не сущестует.
    {"\xCF\xE5\xF0\xE5\xEC\xE5\xED\xED\xE0\xFF \"",
     "\" \xED\xE5 \xF1\xF3\xF9\xE5\xF1\xF2\xF3\xE5\xF2."},
    /* eeUnknownFunction */  // Функция "<name>" не определена.
    {"\xD4\xF3\xED\xEA\xF6\xE8\xFF \"", "\" \xED\xE5 \xEE\xEF\xF0\xE5\xE4\xE5\xEB\xE5\xED\xE0."},
    /* eeFunctionArguments */  // Ошибка в аргументах функции "<name>".
    {"\xCE\xF8\xE8\xE1\xEA\xE0 \xE2 \xE0\xF0\xE3\xF3\xEC\xE5\xED\xF2\xE0\xF5 "
     "\xF4\xF3\xED\xEA\xF6\xE8"
     "\xE8 \"",
     "\"."},
    /* eeArgumentCount */  // Число аргументов функции не корректно
    {"\xD7\xE8\xF1\xEB\xEE \xE0\xF0\xE3\xF3\xEC\xE5\xED\xF2\xEE\xE2 \xF4\xF3\xED\xEA\xF6\xE8\xE8 "
     "\xED"
     "\xE5 \xEA\xEE\xF0\xF0\xE5\xEA\xF2\xED\xEE",
     nullptr},
    /* eeSystem */  // Системная ошибка
    {"\xD1\xE8\xF1\xF2\xE5\xEC\xED\xE0\xFF \xEE\xF8\xE8\xE1\xEA\xE0", nullptr},
    /* eeInternal */ {"", nullptr},  // built by DebugMessage
    /* eeEmpty */  // Отсутствует арифметическое выражение!
    {"\xCE\xF2\xF1\xF3\xF2\xF1\xF2\xE2\xF3\xE5\xF2 \xE0\xF0\xE8\xF4\xEC\xE5\xF2\xE8\xF7\xE5\xF1\xEA"
     "\xEE\xE5 \xE2\xFB\xF0\xE0\xE6\xE5\xED\xE8\xE5!",
     nullptr},
};
static_assert(std::size(kMessages) == eeEmpty + 1, "one message per error code");

// Неизвестная ошибка!
constexpr const char* kUnknownError =
    "\xCD\xE5\xE8\xE7\xE2\xE5\xF1\xF2\xED\xE0\xFF \xEE\xF8\xE8\xE1\xEA\xE0!";

}  // namespace

// A number in the general format with 15 significant digits: plain decimals
// when the value is at least 1E-5 and has at most 15 digits before the point,
// else one digit, a fraction and an exponent ("1.5E-7", "1E20").
std::string FormatGeneral(long double value) {
  if (value == 0) {
    return "0";
  }
  if (std::isnan(value)) {
    return "NAN";
  }
  if (std::isinf(value)) {
    return value < 0 ? "-INF" : "INF";
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.14Le", value);  // [-]d.dddddddddddddde[+-]x
  std::string text(buf);
  const bool negative = text[0] == '-';
  const std::size_t e_at = text.find('e');
  const auto exponent = static_cast<int>(std::strtol(text.c_str() + e_at + 1, nullptr, 10));
  std::string digits;
  for (std::size_t i = negative ? 1 : 0; i < e_at; ++i) {
    if (text[i] != '.') {
      digits += text[i];
    }
  }
  while (digits.size() > 1 && digits.back() == '0') {
    digits.pop_back();
  }
  std::string out = negative ? "-" : "";
  if (exponent >= -5 && exponent < 15) {
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    } else {
      const auto whole = static_cast<std::size_t>(exponent) + 1;
      if (digits.size() <= whole) {
        out += digits;
        out.append(whole - digits.size(), '0');
      } else {
        out += digits.substr(0, whole);
        out += '.';
        out += digits.substr(whole);
      }
    }
    return out;
  }
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out += digits.substr(1);
  }
  out += 'E';
  out += std::to_string(exponent);
  return out;
}

std::string TExpression::ErrorText() const {
  const unsigned code = error_;
  if (code >= std::size(kMessages)) {
    return kUnknownError;
  }
  if (code == eeInternal) {
    std::string text = "DebugError. Name=\"" + token_.Text + "\", Id='";
    text += static_cast<char>(token_.Kind);
    text += "',  Val=";
    text += FormatGeneral(token_.Number);
    return text;
  }
  const Message& m = kMessages[code];
  if (m.suffix == nullptr) {
    return m.prefix;
  }
  return m.prefix + token_.Text + m.suffix;
}

}  // namespace tq4
