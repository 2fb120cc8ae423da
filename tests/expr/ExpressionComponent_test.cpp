// The TExpression component: its state at creation, Calculate with its result,
// error code, parsed length and OnCalculate, AutoCalculate, the message of
// every error code, and its behaviour when handlers misbehave.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "ExprTestSupport.h"
#include "expr/GetExpr.h"
#include "platform/Cp1251.h"

namespace tq4 {
namespace {

using exprtest::Evaluator;

// ErrorText holds code page 1251 bytes while the literals here are UTF-8, so Cyrillic messages are
// converted before comparing. ASCII messages such as "O.K." read the same in both and are compared
// directly.
std::string Utf8Text(const TExpression& e) { return Cp1251ToUtf8(e.ErrorText()); }

TEST(ExpressionComponent, StateAtCreationAndOwnership) {
  TComponent owner;
  auto* e = new TExpression(&owner);
  EXPECT_EQ(e->Owner(), &owner);
  EXPECT_FALSE(e->AutoCalculate());
  EXPECT_TRUE(e->ExtendedNames());
  EXPECT_EQ(e->Expression(), "");
  EXPECT_EQ(e->Value(), 0);
  EXPECT_EQ(e->ErrorCode(), eeOk);
  EXPECT_EQ(e->ParsedLength(), 0);
  EXPECT_EQ(owner.Components().size(), 1U);  // freed by the owner
}

TEST(ExpressionComponent, CalculateSetsResultsAndRaisesOnCalculate) {
  Evaluator ev;
  int raised = 0;
  ev.e.OnCalculate = [&raised](TExpression&) { ++raised; };

  ev.Run("1+2");
  EXPECT_EQ(ev.e.ErrorCode(), eeOk);
  EXPECT_EQ(ev.e.Value(), 3);
  EXPECT_EQ(ev.e.ParsedLength(), 3);
  EXPECT_EQ(ev.e.ErrorText(), "O.K.");
  EXPECT_EQ(raised, 1);

  // The ";" ends the expression, so "junk" is never scanned and the parsed length stays 3, the
  // position just before the mark.
  ev.Run("1+2;junk");
  EXPECT_EQ(ev.e.Value(), 3);
  EXPECT_EQ(ev.e.ParsedLength(), 3);

  ev.Run("   ");  // raised on errors too
  EXPECT_EQ(ev.e.ErrorCode(), eeNotExpression);
  // Three runs so far, three events: "1+2", "1+2;junk" and the blanks.
  EXPECT_EQ(raised, 3);

  ev.Run("1/0");
  EXPECT_EQ(ev.e.ErrorCode(), eeDivisionByZero);
  // A failed evaluation reads as 0, not as the 3 of the last good one.
  EXPECT_EQ(ev.e.Value(), 0);
  EXPECT_EQ(Utf8Text(ev.e), "Деление на нуль");

  ev.Run("2+");
  EXPECT_EQ(Utf8Text(ev.e), "Синтаксическая ошибка");

  // The handler of Evaluator leaves `error` alone for a name it does not find, and that alone must
  // end in eeUnknownVariable.
  ev.Run("Y1");
  EXPECT_EQ(ev.e.ErrorCode(), eeUnknownVariable);
  EXPECT_EQ(ev.e.ParsedLength(), 2);
  EXPECT_EQ(Utf8Text(ev.e), "Переменная \"Y1\" не сущестует.");
}

TEST(ExpressionComponent, EmptyTextChangesNothingButTheCode) {
  Evaluator ev;
  int raised = 0;
  ev.e.OnCalculate = [&raised](TExpression&) { ++raised; };
  ev.Run("5");
  // Zero-length text is treated differently from blanks: "   " raises OnCalculate with
  // eeNotExpression, whereas here the 5 survives and the counter stays at 1.
  ev.Run("");
  EXPECT_EQ(ev.e.ErrorCode(), eeEmpty);
  // The parsed length does not keep the 1 left by "5"; it goes to 0 along with the new code.
  EXPECT_EQ(ev.e.ParsedLength(), 0);
  EXPECT_EQ(ev.e.Value(), 5);
  EXPECT_EQ(raised, 1);
  EXPECT_EQ(Utf8Text(ev.e), "Отсутствует арифметическое выражение!");
}

TEST(ExpressionComponent, AutoCalculateEvaluatesEveryAssignment) {
  Evaluator ev;
  int raised = 0;
  ev.e.OnCalculate = [&raised](TExpression&) { ++raised; };

  // A text that would fail is used so that an unwanted evaluation shows up as eeDivisionByZero.
  ev.e.SetExpression("1/0");  // off: assignment alone changes nothing
  EXPECT_EQ(ev.e.ErrorCode(), eeOk);
  EXPECT_EQ(ev.e.Value(), 0);
  EXPECT_EQ(raised, 0);

  ev.e.SetAutoCalculate(true);
  ev.e.SetExpression("2*3");
  EXPECT_EQ(ev.e.Value(), 6);
  ev.e.SetExpression("2*3");  // the same text again
  // One event for each of the two assignments. Switching AutoCalculate on does not evaluate the
  // pending "1/0", or the count would be 3.
  EXPECT_EQ(raised, 2);

  ev.e.SetDesigning(true);  // never while designing
  ev.e.SetExpression("7");
  EXPECT_EQ(ev.e.Value(), 6);
  EXPECT_EQ(raised, 2);
}

TEST(ExpressionComponent, MessageOfEveryCode) {
  // A variable handler that answers the name E with the code under test; the
  // token after the name is the end (empty text) unless stated.
  int code = 0;
  TExpression e;
  e.OnGetVariable = [&code](TExpression&, const std::string&, long double&, TExpErr& error) {
    // The cast lets the table give codes as plain numbers up to 255, and ErrorCode must hand each
    // one back unchanged.
    error = static_cast<TExpErr>(code);
  };
  // Quoted names are empty for 10, 12 and 13 because they show the current token, which is the end
  // of the text. Code 11 shows "E" because the evaluator goes back to the name first.
  const std::vector<std::pair<int, std::string>> table = {
      {1, "Синтаксическая ошибка"},
      {2, "Ошибка в числе"},
      {3, "Непарные скобки"},
      {4, "Ошибка в расширенном имени"},
      {5, "Функции с расширенным именем не допустимы"},
      {6, "Деление на нуль"},
      {7, "Переполнение при вычислении"},
      {8, "Это не выражение!!!"},
      {9, "Несоответсвие типов"},
      {10, "Некорректный индекс \"\"."},
      {11, "Переменная \"E\" не сущестует."},
      {12, "Функция \"\" не определена."},
      {13, "Ошибка в аргументах функции \"\"."},
      {14, "Число аргументов функции не корректно"},
      {15, "Системная ошибка"},
      {16, ""},  // holds a NUL, built below
      {17, "Отсутствует арифметическое выражение!"},
      {18, "Неизвестная ошибка!"},
      {40, "Неизвестная ошибка!"},
      {255, "Неизвестная ошибка!"},
  };
  // Assigned once: every Calculate in the loop evaluates the same text again and asks the handler
  // again, which reads the new `code` through its reference.
  e.SetExpression("E");
  for (const auto& [c, text] : table) {
    SCOPED_TRACE(c);
    code = c;
    e.Calculate();
    EXPECT_EQ(static_cast<int>(e.ErrorCode()), c);
    // The NUL is appended as a single char because a string built from a plain literal would stop
    // at it and lose the rest of the message.
    const std::string expected =
        c == 16 ? std::string("DebugError. Name=\"\", Id='") + '\0' + "',  Val=0" : text;
    EXPECT_EQ(Utf8Text(e), expected);
  }
}

// The token after a name is scanned before the handler is asked, so Id and Val describe what
// follows E. In "E + 1" that is the "+", and Val is 0 because the 1 has not been read yet.
TEST(ExpressionComponent, DebugMessageShowsTheCurrentToken) {
  TExpression e;
  e.OnGetVariable = [](TExpression&, const std::string&, long double&, TExpErr& error) {
    error = eeInternal;
  };
  // Val carries at most 15 significant digits: 123456789012345 is printed in full, while the 16
  // digits of 1234567890123456 round to 1.23456789012346E15. Small values stay in plain notation
  // at 0.00001 but take an exponent at 0.0000015.
  const std::vector<std::pair<std::string, std::string>> table = {
      {"E + 1", "DebugError. Name=\"\", Id='+',  Val=0"},
      {"E 2.5", "DebugError. Name=\"\", Id='\x0E',  Val=2.5"},
      {"E 1e20", "DebugError. Name=\"\", Id='\x0E',  Val=1E20"},
      {"E 123456789012345", "DebugError. Name=\"\", Id='\x0E',  Val=123456789012345"},
      {"E 1234567890123456", "DebugError. Name=\"\", Id='\x0E',  Val=1.23456789012346E15"},
      {"E 0.00001", "DebugError. Name=\"\", Id='\x0E',  Val=0.00001"},
      {"E 0.0000015", "DebugError. Name=\"\", Id='\x0E',  Val=1.5E-6"},
      {"E SIN", "DebugError. Name=\"SIN\", Id='S',  Val=0"},
  };
  for (const auto& [text, message] : table) {
    SCOPED_TRACE(text);
    e.SetExpression(text);
    e.Calculate();
    EXPECT_EQ(e.ErrorText(), message);
  }
}

// An exception from a handler must not leave Calculate; it is turned into eeSystem.
TEST(ExpressionComponent, HandlerThatThrowsGivesSystemError) {
  TExpression e;
  e.OnGetVariable = [](TExpression&, const std::string&, long double&, TExpErr&) {
    throw std::runtime_error("handler failed");
  };
  e.SetExpression("1 + X");
  EXPECT_NO_THROW(e.Calculate());
  EXPECT_EQ(e.ErrorCode(), eeSystem);
  // The position is the end of "1 + X", since the name had been scanned when the handler threw.
  EXPECT_EQ(e.ParsedLength(), 5);

  // This text has no variable, so the throwing handler, still attached, is not called.
  e.SetExpression("1 + 2");  // the component is usable afterwards
  e.Calculate();
  EXPECT_EQ(e.ErrorCode(), eeOk);
  EXPECT_EQ(e.Value(), 3);
}

TEST(ExpressionComponent, HandlerThatAssignsOrCalculatesCannotBreakTheRunningEvaluation) {
  TExpression e;
  int inner_calls = 0;
  e.OnGetVariable = [&inner_calls](TExpression& self, const std::string&, long double& value,
                                   TExpErr& error) {
    ++inner_calls;
    // A much longer text: the running evaluation must not read the old one's
    // storage afterwards, and the nested Calculate must leave it alone.
    self.SetExpression(std::string(1000, '7'));
    // The nested text is all digits and asks for no variable, so the handler cannot call itself
    // without end.
    self.Calculate();
    value = 2;
    error = eeOk;
  };
  e.SetExpression("X * 10 + 1");
  e.Calculate();
  EXPECT_EQ(e.ErrorCode(), eeOk);
  // The outer evaluation goes on with its own text and the handler's 2: 2 * 10 + 1 = 21, with all
  // 10 characters parsed.
  EXPECT_EQ(e.Value(), 21);
  EXPECT_EQ(e.ParsedLength(), 10);
  EXPECT_EQ(inner_calls, 1);
  // The handler's assignment still takes effect: the property holds the new text after the outer
  // run ends.
  EXPECT_EQ(e.Expression().size(), 1000U);
}

}  // namespace
}  // namespace tq4
