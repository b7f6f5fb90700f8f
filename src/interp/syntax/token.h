// Go tokens and source positions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace drovo::interp {

// A position in a source file: file index into the file set, 1-based line and column.
struct Pos {
  int32_t file = -1;
  int32_t line = 0;
  int32_t col = 0;
  bool valid() const { return line > 0; }
};

enum class Tok : uint8_t {
  kEOF,
  kIllegal,
  kComment,
  // literals
  kIdent,
  kInt,
  kFloat,
  kImag,
  kChar,
  kString,
  // operators
  kAdd,     // +
  kSub,     // -
  kMul,     // *
  kQuo,     // /
  kRem,     // %
  kAnd,     // &
  kOr,      // |
  kXor,     // ^
  kShl,     // <<
  kShr,     // >>
  kAndNot,  // &^
  kAddAssign,
  kSubAssign,
  kMulAssign,
  kQuoAssign,
  kRemAssign,
  kAndAssign,
  kOrAssign,
  kXorAssign,
  kShlAssign,
  kShrAssign,
  kAndNotAssign,
  kLAnd,    // &&
  kLOr,     // ||
  kArrow,   // <-
  kInc,     // ++
  kDec,     // --
  kEql,     // ==
  kLss,     // <
  kGtr,     // >
  kAssign,  // =
  kNot,     // !
  kNeq,     // !=
  kLeq,     // <=
  kGeq,     // >=
  kDefine,  // :=
  kEllipsis,
  kLParen,
  kLBrack,
  kLBrace,
  kComma,
  kPeriod,
  kRParen,
  kRBrack,
  kRBrace,
  kSemicolon,
  kColon,
  kTilde,
  // keywords
  kBreak,
  kCase,
  kChan,
  kConst,
  kContinue,
  kDefault,
  kDefer,
  kElse,
  kFallthrough,
  kFor,
  kFunc,
  kGo,
  kGoto,
  kIf,
  kImport,
  kInterface,
  kMap,
  kPackage,
  kRange,
  kReturn,
  kSelect,
  kStruct,
  kSwitch,
  kType,
  kVar,
};

// The source spelling of an operator or keyword ("+", "func"); a name for the others.
std::string_view TokString(Tok t);

// Binary operator precedence (5 highest); 0 for non-binary tokens.
int Precedence(Tok t);

// For an op-assign token (+=), the binary operator (+); kIllegal otherwise.
Tok AssignOpBase(Tok t);

}  // namespace drovo::interp
