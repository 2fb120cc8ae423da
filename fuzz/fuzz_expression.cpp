// Arbitrary bytes as an expression: evaluated with and without handlers, with
// extended names on and off. Every input must give a result or an error code,
// never a crash or a sanitizer report, and the parsed length must lie within
// the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "expr/GetExpr.h"

namespace {

using tq4::TExpErr;
using tq4::TExpression;

// A variable handler that knows every name of one or two characters, gives
// some of them awkward values, and answers a few with an error of its own.
void Variable(TExpression&, const std::string& name, long double& value, TExpErr& error) {
  if (name.size() > 2) {
    return;  // unknown: error stays eeUnknownVariable
  }
  const auto c = static_cast<unsigned char>(name[0]);
  switch (c % 8) {
    case 0:
      value = std::numeric_limits<long double>::infinity();
      break;
    case 1:
      value = std::numeric_limits<long double>::quiet_NaN();
      break;
    case 2:
      value = std::numeric_limits<long double>::max();
      break;
    case 3:
      error = static_cast<TExpErr>(c);  // any code a handler may set
      return;
    default:
      value = static_cast<long double>(c) - 100;
      break;
  }
  error = tq4::eeOk;
}

// A function handler: the sum of the arguments, or a code picked by the name.
void Function(TExpression&, const std::string& name, const std::vector<double>& args,
              long double& value, TExpErr& error) {
  if (args.size() < 2 || args[0] != 0) {
    std::abort();  // the vector always has index 0..n with element 0 at 0
  }
  const auto c = static_cast<unsigned char>(name.empty() ? 0 : name[0]);
  if (c % 5 == 0) {
    error = static_cast<TExpErr>(12 + c % 4);
    return;
  }
  long double sum = 0;
  for (double a : args) sum += a;
  value = sum;
  error = tq4::eeOk;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  // The first byte picks the set-up; the rest is the text.
  const std::uint8_t mode = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  TExpression e;
  if ((mode & 1) != 0) {
    e.OnGetVariable = Variable;
    e.OnGetFunction = Function;
  }
  e.SetExtendedNames((mode & 2) == 0);
  e.SetExpression(text);
  e.Calculate();

  const std::size_t scanned = std::strlen(text.c_str());  // evaluation stops at a NUL
  if (e.ParsedLength() < 0 || static_cast<std::size_t>(e.ParsedLength()) > scanned) {
    std::abort();
  }
  if (text.empty() != (e.ErrorCode() == tq4::eeEmpty)) {
    std::abort();
  }
  const std::string message = e.ErrorText();
  if (message.empty()) {
    std::abort();
  }
  return 0;
}
