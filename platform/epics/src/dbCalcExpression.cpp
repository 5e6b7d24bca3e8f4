/*
 * Compiles the text of a CALC field into a flat list of postfix steps, so that evaluating it later
 * handles no text. CalcExpression::parse runs a Parser over the text and keeps the steps if all of
 * it was understood; evaluate replays them on a stack of doubles. A grammar rule that succeeds
 * leaves steps for exactly one value, which is why evaluate can pop operands without checking the
 * stack. For example A+2*3 becomes A, 2, 3, Multiply, Add; with A = 1 the stack goes 1 2 3, then 1
 * 6, then 7.
 */
#include "dbCalcExpression.h"

#include <ctype.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>

namespace db {
namespace {

/* Recursive descent over the text: expression = relation {&& relation}, relation = sum
   [(<|<=|>|>=) sum], sum = term {(+|-) term}, term = unary {(*|/) unary}, unary = -unary |
   primary, primary = number | input | function(arguments) | (expression). */
using Op = CalcExpression::Op;
using Step = CalcExpression::Step;

// Failure travels through error_, not through return values: once it is set the loops stop and the
// callers unwind. The text and the vector belong to the caller and must outlive the parser.
class Parser {
  public:
    Parser(const std::string& text, std::vector<Step>* steps) : text_(text), steps_(steps) {}

    bool parse(std::string* error) {
        expression();
        skipSpaces();
        // An expression can end before the text does: A<B<C stops at the second <, since a
        // relation takes one comparison, and a single & is no operator. What is left over is the
        // error.
        if (error_.empty() && position_ != text_.size()) {
            fail("unexpected \"" + text_.substr(position_, 1) + "\"");
        }
        if (!error_.empty()) {
            *error = "CALC \"" + text_ + "\": " + error_;
        }
        return error_.empty();
    }

  private:
    void expression() {
        relation();
        while (error_.empty() && peek() == '&' && next() == '&') {
            position_ += 2;
            relation();
            add(Op::And);
        }
    }

    void relation() {
        sum();
        const char c = peek();
        if (!error_.empty() || (c != '<' && c != '>')) {
            return;
        }
        const bool orEqual = next() == '=';
        position_ += orEqual ? 2 : 1;
        sum();
        add(c == '<' ? (orEqual ? Op::LessOrEqual : Op::Less)
                     : (orEqual ? Op::GreaterOrEqual : Op::Greater));
    }

    void sum() {
        term();
        // Looping instead of recursing on the right makes the operators left-associative: 8-3-2
        // emits 8, 3, Subtract, 2, Subtract, which is 3.
        for (char c = peek(); error_.empty() && (c == '+' || c == '-'); c = peek()) {
            ++position_;
            term();
            add(c == '+' ? Op::Add : Op::Subtract);
        }
    }

    void term() {
        unary();
        for (char c = peek(); error_.empty() && (c == '*' || c == '/'); c = peek()) {
            ++position_;
            unary();
            add(c == '*' ? Op::Multiply : Op::Divide);
        }
    }

    void unary() {
        if (peek() == '-') {
            ++position_;
            unary();
            add(Op::Negate);
        } else {
            primary();
        }
    }

    void primary() {
        const char c = peek();
        if (isdigit(static_cast<unsigned char>(c)) || c == '.') {
            number();
        } else if (isalpha(static_cast<unsigned char>(c))) {
            word();
        } else if (c == '(') {
            ++position_;
            expression();
            expect(')');
        } else {
            fail(c == '\0' ? "an operand is missing at its end"
                           : "unexpected \"" + std::string(1, c) + "\"");
        }
    }

    void number() {
        const char* begin = text_.c_str() + position_;
        char* end = nullptr;
        // strtod decides where the number ends, so an exponent belongs to it: 2e3 is one number. A
        // lone point consumes nothing and is refused.
        const double value = strtod(begin, &end);
        if (end == begin) {
            fail("bad number");
            return;
        }
        position_ += static_cast<size_t>(end - begin);
        steps_->push_back({Op::Number, value, 0});
    }

    void word() {
        const size_t begin = position_;
        while (position_ < text_.size() && isalpha(static_cast<unsigned char>(text_[position_]))) {
            ++position_;
        }
        const std::string name = text_.substr(begin, position_ - begin);
        // An input carries its index in the step's number: A gives 0, L gives 11. Lower case
        // letters are not inputs.
        if (name.size() == 1 && name[0] >= 'A' && name[0] < 'A' + calcInputCount) {
            steps_->push_back({Op::Input, static_cast<double>(name[0] - 'A'), 0});
            return;
        }
        const Op op = name == "MAX" ? Op::Max : name == "MIN" ? Op::Min : Op::Abs;
        if (name != "MAX" && name != "MIN" && name != "ABS") {
            fail("\"" + name + "\" is neither an input A to L nor MAX, MIN or ABS");
            return;
        }
        expect('(');
        // The arguments are emitted in turn, so their values are the top entries of the stack when
        // the function's step runs: MAX(A,B,3) emits A, B, 3, then Max with count 3.
        int count = 0;
        for (;;) {
            expression();
            ++count;
            if (!error_.empty() || peek() != ',') {
                break;
            }
            ++position_;
        }
        expect(')');
        if (error_.empty() && (op == Op::Abs ? count != 1 : count < 2)) {
            fail(name + (op == Op::Abs ? " takes one argument" : " takes two or more arguments"));
        }
        steps_->push_back({op, 0, count});
    }

    // Moves position_ past spaces to the character it returns, which next() relies on; a zero
    // character marks the end. Two-character operators must be unbroken: "< =" is refused.
    char peek() {
        skipSpaces();
        return position_ < text_.size() ? text_[position_] : '\0';
    }

    /* The character after the one peek() sees. */
    char next() const { return position_ + 1 < text_.size() ? text_[position_ + 1] : '\0'; }

    void skipSpaces() {
        while (position_ < text_.size() && isspace(static_cast<unsigned char>(text_[position_]))) {
            ++position_;
        }
    }

    void expect(char c) {
        if (!error_.empty()) {
            return;
        }
        if (peek() != c) {
            fail(std::string("\"") + c + "\" expected");
            return;
        }
        ++position_;
    }

    void add(Op op) { steps_->push_back({op, 0, 0}); }

    // The first reason is kept, as later ones tend to follow from it. Positions count from 0: "A+"
    // fails at position 2.
    void fail(const std::string& reason) {
        if (error_.empty()) {
            error_ = reason + " at position " + std::to_string(position_);
        }
    }

    const std::string& text_;
    std::vector<Step>* steps_;
    size_t position_ = 0;
    std::string error_;
};

}  // namespace

bool CalcExpression::parse(const std::string& text, std::string* error) {
    /* The real CALC field holds 80 characters with the terminating zero. */
    const size_t longest = 79;
    // The limit also bounds how deep nested parentheses and repeated minus signs can make the
    // Parser recurse.
    if (text.size() > longest) {
        *error = "CALC \"" + text + "\" is longer than the field's " + std::to_string(longest) +
                 " characters";
        return false;
    }
    // Steps are collected in a local vector, so a refused text leaves the previous expression in
    // place.
    std::vector<Step> steps;
    if (!Parser(text, &steps).parse(error)) {
        return false;
    }
    steps_ = std::move(steps);
    return true;
}

double CalcExpression::evaluate(const double (&inputs)[calcInputCount]) const {
    std::vector<double> stack;
    for (const Step& step : steps_) {
        // Operations on one value or on an argument list finish in this switch and continue with
        // the next step; those with two operands leave it through the default for the code below.
        switch (step.op) {
            case Op::Number:
                stack.push_back(step.number);
                continue;
            case Op::Input:
                stack.push_back(inputs[static_cast<int>(step.number)]);
                continue;
            case Op::Negate:
                stack.back() = -stack.back();
                continue;
            case Op::Abs:
                stack.back() = std::fabs(stack.back());
                continue;
            case Op::Max:
            case Op::Min: {
                const auto first = stack.end() - step.count;
                const double value = step.op == Op::Max ? *std::max_element(first, stack.end())
                                                        : *std::min_element(first, stack.end());
                stack.erase(first, stack.end());
                stack.push_back(value);
                continue;
            }
            default:
                break;
        }
        const double right = stack.back();
        stack.pop_back();
        double& left = stack.back();
        switch (step.op) {
            case Op::Add:
                left += right;
                break;
            case Op::Subtract:
                left -= right;
                break;
            case Op::Multiply:
                left *= right;
                break;
            case Op::Divide:
                left /= right;
                break;
            case Op::And:
                // Both operands have been evaluated by now, so nothing is short-circuited; every
                // nonzero value counts as true.
                left = (left != 0.0 && right != 0.0) ? 1.0 : 0.0;
                break;
            case Op::Less:
                left = left < right ? 1.0 : 0.0;
                break;
            case Op::LessOrEqual:
                left = left <= right ? 1.0 : 0.0;
                break;
            case Op::Greater:
                left = left > right ? 1.0 : 0.0;
                break;
            default:
                // GreaterOrEqual is what remains here. A new two-operand Op needs its own case, or
                // it would be computed as >=.
                left = left >= right ? 1.0 : 0.0;
                break;
        }
    }
    // The stack is empty when no expression has been parsed yet, which gives 0.
    return stack.empty() ? 0.0 : stack.back();
}

}  // namespace db
