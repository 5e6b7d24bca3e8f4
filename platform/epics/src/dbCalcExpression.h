#ifndef INC_dbCalcExpression_H
#define INC_dbCalcExpression_H

#include <string>
#include <vector>

#include "dbRecordType.h"

namespace db {

/* The CALC of a calc or calcout record, in the part of the real calc language that templates of
   areaDetector use: numbers, the inputs A to L, + - * / with their usual precedence, unary
   minus, the comparisons < <= > >= and && (1 or 0, below the arithmetic), parentheses and the
   functions MAX, MIN (of two or more arguments) and ABS. */
class CalcExpression {
  public:
    /* False, with the reason in *error, for an expression outside that part. */
    bool parse(const std::string& text, std::string* error);
    /* The value for the inputs A to L. */
    double evaluate(const double (&inputs)[calcInputCount]) const;

    enum class Op {
        Number,
        Input,
        Add,
        Subtract,
        Multiply,
        Divide,
        Negate,
        Max,
        Min,
        Abs,
        And,
        Less,
        LessOrEqual,
        Greater,
        GreaterOrEqual
    };

    /* One step of the expression in postfix order; Max and Min take `count` values. */
    struct Step {
        Op op;
        double number;
        int count;
    };

  private:
    std::vector<Step> steps_;
};

}  // namespace db

#endif
