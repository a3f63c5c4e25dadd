#include "internal/core/engine/axioms.h"

#include <mutex>

#include "internal/core/engine/opcodes.h"
#include "internal/core/engine/word.h"

namespace wexel {

const SubOpRow kSubOpRows[100] = {
    // maths, OpMathMonadic
    {"sin", OpMathMonadic, 0}, {"cos", OpMathMonadic, 1}, {"tan", OpMathMonadic, 2},
    {"asin", OpMathMonadic, 3}, {"acos", OpMathMonadic, 4}, {"atan", OpMathMonadic, 5},
    {"sinh", OpMathMonadic, 6}, {"cosh", OpMathMonadic, 7}, {"tanh", OpMathMonadic, 8},
    {"asinh", OpMathMonadic, 9}, {"acosh", OpMathMonadic, 10}, {"atanh", OpMathMonadic, 11},
    {"sqrt", OpMathMonadic, 12}, {"cbrt", OpMathMonadic, 13}, {"exp", OpMathMonadic, 14},
    {"log", OpMathMonadic, 15}, {"log2", OpMathMonadic, 16}, {"log10", OpMathMonadic, 17},
    {"ceil", OpMathMonadic, 18}, {"floor", OpMathMonadic, 19}, {"round", OpMathMonadic, 20},
    {"trunc", OpMathMonadic, 21},
    // date-time, OpDtDyadic
    {"dt::+", OpDtDyadic, 0}, {"dt::-", OpDtDyadic, 1}, {"dt::*", OpDtDyadic, 2}, {"dt::/", OpDtDyadic, 11},
    {"dt::compare", OpDtDyadic, 3}, {"dt::<", OpDtDyadic, 4}, {"dt::<=", OpDtDyadic, 5}, {"dt::>", OpDtDyadic, 6},
    {"dt::>=", OpDtDyadic, 7}, {"dt::==", OpDtDyadic, 8}, {"dt::<>", OpDtDyadic, 9}, {"dt::round", OpDtDyadic, 10},
    {"dt::fmt", OpDtDyadic, 12},
    // string, OpStrOp (str::cat and str::+ share sub-code 4)
    {"str::len", OpStrOp, 0}, {"str::trimStart", OpStrOp, 1}, {"str::trimEnd", OpStrOp, 2},
    {"str::trim", OpStrOp, 3}, {"str::cat", OpStrOp, 4}, {"str::+", OpStrOp, 4}, {"str::isEmpty", OpStrOp, 5},
    {"str::startsWith", OpStrOp, 6}, {"str::endsWith", OpStrOp, 7}, {"str::indexOf", OpStrOp, 8},
    {"str::split", OpStrOp, 9}, {"str::splitLines", OpStrOp, 10}, {"str::join", OpStrOp, 11},
    {"str::toLower", OpStrOp, 12}, {"str::toUpper", OpStrOp, 13}, {"str::sub", OpStrOp, 14},
    // pipe, OpPipeOp
    {"pipe::new", OpPipeOp, 0}, {"pipe::cap", OpPipeOp, 1}, {"pipe::len", OpPipeOp, 2}, {">pipe", OpPipeOp, 3},
    {"pipe>", OpPipeOp, 4}, {"pipe>?", OpPipeOp, 5}, {"pipe::close", OpPipeOp, 6}, {"pipe::closed?", OpPipeOp, 7},
    {"pipe::tickerStart", OpPipeOp, 8}, {"pipe::tickerStop", OpPipeOp, 9}, {"pipe::timerAfter", OpPipeOp, 10},
    {"pipe::timerWhen", OpPipeOp, 11},
    // cast, OpCast
    {"Null?", OpCast, 0}, {"Bool?", OpCast, 1}, {"Int?", OpCast, 2}, {"Uint?", OpCast, 3}, {"Float?", OpCast, 4},
    {"String?", OpCast, 5}, {">Bool?", OpCast, 6}, {">Int?", OpCast, 7}, {">Uint?", OpCast, 8},
    {">Float?", OpCast, 9}, {">>Null?", OpCast, 10}, {">>Bool?", OpCast, 11}, {">>Int?", OpCast, 12},
    {">>Uint?", OpCast, 13}, {">>Float?", OpCast, 14}, {">>String?", OpCast, 15},
    // vector, opcodes 178..180
    {"vec::norm", OpVecUnary, 0}, {"vec::copy", OpVecUnary, 1}, {"vec::+", OpVecVec, 0}, {"vec::-", OpVecVec, 1},
    {"vec::dot", OpVecVec, 2}, {"vec::scale", OpVecScalar, 0},
    // matrix, opcodes 181..186
    {"mat::matvec", OpMatVec, 0}, {"mat::solve", OpMatVec, 1}, {"mat::*", OpMatMat, 0}, {"mat::+", OpMatMat, 1},
    {"mat::-", OpMatMat, 2}, {"mat::transpose", OpMatUnary, 0}, {"mat::copy", OpMatUnary, 1},
    {"mat::scale", OpMatScalar, 0}, {"mat::row", OpMatIndex, 0}, {"mat::col", OpMatIndex, 1},
    {"mat::identity", OpMatFactory, 0},
    // set, OpSetOp
    {"set::union", OpSetOp, 0}, {"set::intersect", OpSetOp, 1}, {"set::difference", OpSetOp, 2},
    {"set::symmetricDifference", OpSetOp, 3},
};

const std::vector<Word*>& registerAxioms() {
  static std::vector<Word*>* list = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    registerAllOpCodeNames();
    auto* l = new std::vector<Word*>();
    l->reserve(kNumOpCodes + std::size(kSubOpRows));
    for (const OpCodeRow& r : kOpCodeRows) {
      Word* w = NewWord(r.word, r.flags | WordFlags::Axiom);
      w->opCode = r.code;
      w->srFlags = r.srFlags;
      l->push_back(w);
    }
    for (const SubOpRow& s : kSubOpRows) {
      Word* w = NewWord(s.name, WordFlags::Axiom);
      w->opCode = s.opcode;
      w->subCode = s.subCode;
      l->push_back(w);
    }
    list = l;
  });
  return *list;
}

}  // namespace wexel
