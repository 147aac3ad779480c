// The MoonBit syntax tree of one generated function: types, literals,
// expressions, statements and the function record, with the operator and
// kind enums their variants carry. The tree only holds values; every
// decision about text belongs to the printer (print.h).
//
// Tag numbers are the declaration order of the variants and are part of the
// contract: the lowering converts SSA enums by number and the printer indexes
// its tables by them. Expression and statement variants are std::variant
// alternatives in tag order, so `tag()` is the variant index.
//
// Expressions are immutable once built and shared through MExprPtr, so a
// subtree can be reused or rebuilt around without copying. Expression chains
// can be as deep as a function is long (inlined single-use values), so the
// node destructor dismantles them with an explicit stack.
#pragma once

#include <cassert>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace corvane::moon_ast {

// ---------------------------------------------------------------------------
// Operator and kind enums.

enum class MBinOp : uint8_t {
#define CVN_MOON_BIN_OP(n, name) name = n,
#include "moon_ast/enums.def"
};
enum class MUnOp : uint8_t {
#define CVN_MOON_UN_OP(n, name) name = n,
#include "moon_ast/enums.def"
};
enum class MCmpOp : uint8_t {
#define CVN_MOON_CMP_OP(n, name) name = n,
#include "moon_ast/enums.def"
};
enum class MLoadKind : uint8_t {
#define CVN_MOON_LOAD_KIND(n, name) name = n,
#include "moon_ast/enums.def"
};
enum class MStoreKind : uint8_t {
#define CVN_MOON_STORE_KIND(n, name) name = n,
#include "moon_ast/enums.def"
};
enum class MV128CmpKind : uint8_t {
#define CVN_MOON_V128_CMP_KIND(n, name, text) name = n,
#include "moon_ast/enums.def"
};
enum class MNarrowKind : uint8_t {
#define CVN_MOON_NARROW_KIND(n, name, text) name = n,
#include "moon_ast/enums.def"
};
enum class MExtendKind : uint8_t {
#define CVN_MOON_EXTEND_KIND(n, name, text) name = n,
#include "moon_ast/enums.def"
};
enum class MExtMulKind : uint8_t {
#define CVN_MOON_EXT_MUL_KIND(n, name, text) name = n,
#include "moon_ast/enums.def"
};
enum class MExtAddKind : uint8_t {
#define CVN_MOON_EXT_ADD_KIND(n, name, text) name = n,
#include "moon_ast/enums.def"
};
enum class MFloatUnOp : uint8_t {
#define CVN_MOON_FLOAT_UN_OP(n, name, text) name = n,
#include "moon_ast/enums.def"
};
enum class MFloatBinOp : uint8_t {
#define CVN_MOON_FLOAT_BIN_OP(n, name, text) name = n,
#include "moon_ast/enums.def"
};
enum class MFloatCmpOp : uint8_t {
#define CVN_MOON_FLOAT_CMP_OP(n, name, text) name = n,
#include "moon_ast/enums.def"
};
enum class MConvertKind : uint8_t {
#define CVN_MOON_CONVERT_KIND(n, name, text) name = n,
#include "moon_ast/enums.def"
};

// Integer lane shapes: lanes 16, 8, 4, 2 of 8, 16, 32, 64 bits. The shift
// variant of a shape is MExprTag::I8x16Shift plus the shape.
enum class MIntShape : uint8_t { I8x16 = 0, I16x8 = 1, I32x4 = 2, I64x2 = 3 };
enum class MFloatShape : uint8_t { F32x4 = 0, F64x2 = 1 };
enum class MExtractKind : uint8_t { I8x16S = 0, I8x16U = 1, I16x8S = 2, I16x8U = 3, I32x4 = 4, I64x2 = 5 };
enum class MShiftKind : uint8_t { Shl = 0, ShrS = 1, ShrU = 2 };

// ---------------------------------------------------------------------------
// Types.

enum class MTypeTag : uint8_t {
  Unit = 0,
  Bool = 1,
  Int = 2,
  Int64 = 3,
  Float = 4,
  Double = 5,
  V128 = 6,
  Tuple = 7,
  Ref = 8,
  FixedArrayByte = 9,
};

// A MoonBit type. `items` holds the element types of a Tuple and the single
// inner type of a Ref; it is empty for every other variant.
struct MType {
  MTypeTag tag = MTypeTag::Unit;
  std::vector<MType> items;

  static MType unit() { return MType{MTypeTag::Unit, {}}; }
  static MType bool_() { return MType{MTypeTag::Bool, {}}; }
  static MType int_() { return MType{MTypeTag::Int, {}}; }
  static MType int64() { return MType{MTypeTag::Int64, {}}; }
  static MType float_() { return MType{MTypeTag::Float, {}}; }
  static MType double_() { return MType{MTypeTag::Double, {}}; }
  static MType v128() { return MType{MTypeTag::V128, {}}; }
  static MType tuple(std::vector<MType> items) { return MType{MTypeTag::Tuple, std::move(items)}; }
  static MType ref(MType inner) {
    MType t{MTypeTag::Ref, {}};
    t.items.push_back(std::move(inner));
    return t;
  }
  static MType fixed_array_byte() { return MType{MTypeTag::FixedArrayByte, {}}; }

  const MType& inner() const { assert(tag == MTypeTag::Ref && items.size() == 1); return items[0]; }
  friend bool operator==(const MType&, const MType&) = default;
};

// ---------------------------------------------------------------------------
// Literals.

enum class MLitTag : uint8_t { Int = 0, Int64 = 1, String = 2, Unit = 3, Float = 4, Double = 5, V128 = 6 };

// The payload of a literal expression. Floats are carried as their IEEE 754
// bit patterns so that NaN payloads and the sign of zero print exactly.
struct MLit {
  MLitTag tag = MLitTag::Unit;
  // Int: the value; Int64: the value; Float: the 32-bit pattern (as a
  // signed 32-bit number); Double: the 64-bit pattern; V128: the low half.
  int64_t bits = 0;
  int64_t hi = 0;    // V128: the high half (lanes 2 and 3)
  std::string text;  // String: well-formed UTF-8

  static MLit int_(int32_t v) { return MLit{MLitTag::Int, v, 0, {}}; }
  static MLit int64(int64_t v) { return MLit{MLitTag::Int64, v, 0, {}}; }
  static MLit string(std::string s) { return MLit{MLitTag::String, 0, 0, std::move(s)}; }
  static MLit unit() { return MLit{MLitTag::Unit, 0, 0, {}}; }
  static MLit float_bits(int32_t bits) { return MLit{MLitTag::Float, bits, 0, {}}; }
  static MLit double_bits(int64_t bits) { return MLit{MLitTag::Double, bits, 0, {}}; }
  static MLit v128(int64_t lo, int64_t hi) { return MLit{MLitTag::V128, lo, hi, {}}; }

  int32_t int_value() const { return static_cast<int32_t>(bits); }
  int64_t int64_value() const { return bits; }
  int32_t float_pattern() const { return static_cast<int32_t>(bits); }
  int64_t double_pattern() const { return bits; }
  int64_t lo() const { return bits; }
  friend bool operator==(const MLit&, const MLit&) = default;
};

// The memory-access descriptor of Load, Store, LoadLane and StoreLane.
struct MMemArg {
  int32_t align = 0;       // alignment exponent as encoded; never printed
  int32_t offset = 0;      // the unsigned 32-bit offset held in an Int
  bool plain_add = false;  // address + offset as a plain addition
  bool unchecked = false;  // unchecked method, or no SIMD bounds guard
  friend bool operator==(const MMemArg&, const MMemArg&) = default;
};

// ---------------------------------------------------------------------------
// Expressions.

struct MExpr;
using MExprPtr = std::shared_ptr<const MExpr>;
using MExprs = std::vector<MExprPtr>;

enum class MExprTag : uint8_t {
  Lit = 0,
  Var = 1,
  Bin = 2,
  Un = 3,
  Cmp = 4,
  Abort = 5,
  Call = 6,
  IfExpr = 7,
  MethodCall = 8,
  Tuple = 9,
  Field = 10,
  Index = 11,
  Break = 12,
  Continue = 13,
  ExtractLane = 14,
  ReplaceLane = 15,
  Splat = 16,
  Bitmask = 17,
  AllTrue = 18,
  AnyTrue = 19,
  Bitselect = 20,
  Shuffle = 21,
  I8x16Shift = 22,
  I16x8Shift = 23,
  I32x4Shift = 24,
  I64x2Shift = 25,
  V128Cmp = 26,
  Narrow = 27,
  Extend = 28,
  ExtMul = 29,
  ExtAddPairwise = 30,
  Dot = 31,
  FSplat = 32,
  FExtractLane = 33,
  FReplaceLane = 34,
  FUn = 35,
  FBin = 36,
  FCmp = 37,
  V128Convert = 38,
  Load = 39,
  Store = 40,
  LoadLane = 41,
  StoreLane = 42,
  GlobalGet = 43,
};

// The payload of each expression variant, fields in declaration order.
// Required sub-expressions are never null; Break's value is optional (null).
namespace ex {
struct Lit { MLit value; };
struct Var { std::string name; };
struct Bin { MBinOp op; MExprPtr lhs, rhs; };
struct Un { MUnOp op; MExprPtr operand; };
struct Cmp { MCmpOp op; MExprPtr lhs, rhs; };
struct Abort { MExprPtr message; };
struct Call { MExprPtr callee; MExprs args; };
struct IfExpr { MExprPtr cond, then_value, else_value; };
struct MethodCall { MExprPtr receiver; std::string method; MExprs args; };
struct Tuple { MExprs items; };
struct Field { MExprPtr object; std::string field; };
struct Index { MExprPtr object, index; };
struct Break { std::string label; MExprPtr value; };
struct Continue { std::string label; };
struct ExtractLane { MExtractKind kind; MExprPtr vector; int32_t lane; };
struct ReplaceLane { MIntShape shape; MExprPtr vector, scalar; int32_t lane; };
struct Splat { MIntShape shape; MExprPtr scalar; };
struct Bitmask { MIntShape shape; MExprPtr vector; };
struct AllTrue { MIntShape shape; MExprPtr vector; };
struct AnyTrue { MExprPtr vector; };
struct Bitselect { MExprPtr a, b, mask; };
struct Shuffle { std::vector<int32_t> lanes; MExprPtr a, b; };
// The four shift variants share one payload; the template argument keeps
// them distinct alternatives.
template <int Shape>
struct Shift { MShiftKind kind; MExprPtr vector, amount; };
using I8x16Shift = Shift<0>;
using I16x8Shift = Shift<1>;
using I32x4Shift = Shift<2>;
using I64x2Shift = Shift<3>;
struct V128Cmp { MV128CmpKind kind; MExprPtr a, b; };
struct Narrow { MNarrowKind kind; MExprPtr a, b; };
struct Extend { MExtendKind kind; MExprPtr vector; };
struct ExtMul { MExtMulKind kind; MExprPtr a, b; };
struct ExtAddPairwise { MExtAddKind kind; MExprPtr vector; };
struct Dot { MExprPtr a, b; };
struct FSplat { MFloatShape shape; MExprPtr scalar; };
struct FExtractLane { MFloatShape shape; MExprPtr vector; int32_t lane; };
struct FReplaceLane { MFloatShape shape; MExprPtr vector, scalar; int32_t lane; };
struct FUn { MFloatUnOp op; MExprPtr vector; };
struct FBin { MFloatBinOp op; MExprPtr a, b; };
struct FCmp { MFloatCmpOp op; MExprPtr a, b; };
struct V128Convert { MConvertKind kind; MExprPtr vector; };
struct Load { MLoadKind kind; MMemArg memarg; MExprPtr addr; };
struct Store { MStoreKind kind; MMemArg memarg; MExprPtr addr, value; };
// LoadLane and StoreLane share one payload, told apart the same way.
template <bool IsStore>
struct LaneAccess { MIntShape shape; MMemArg memarg; int32_t lane; MExprPtr addr, vector; };
using LoadLane = LaneAccess<false>;
using StoreLane = LaneAccess<true>;
struct GlobalGet { int32_t index; MType ty; };
}  // namespace ex

struct MExpr {
  using Variant = std::variant<
      ex::Lit, ex::Var, ex::Bin, ex::Un, ex::Cmp, ex::Abort, ex::Call, ex::IfExpr, ex::MethodCall,
      ex::Tuple, ex::Field, ex::Index, ex::Break, ex::Continue, ex::ExtractLane, ex::ReplaceLane,
      ex::Splat, ex::Bitmask, ex::AllTrue, ex::AnyTrue, ex::Bitselect, ex::Shuffle, ex::I8x16Shift,
      ex::I16x8Shift, ex::I32x4Shift, ex::I64x2Shift, ex::V128Cmp, ex::Narrow, ex::Extend,
      ex::ExtMul, ex::ExtAddPairwise, ex::Dot, ex::FSplat, ex::FExtractLane, ex::FReplaceLane,
      ex::FUn, ex::FBin, ex::FCmp, ex::V128Convert, ex::Load, ex::Store, ex::LoadLane,
      ex::StoreLane, ex::GlobalGet>;

  Variant v;

  explicit MExpr(Variant value) : v(std::move(value)) {}
  // Builds the payload in place, so a node costs no moves of its fields.
  template <class T, class... Args>
  explicit MExpr(std::in_place_type_t<T> t, Args&&... args) : v(t, std::forward<Args>(args)...) {}
  MExpr(const MExpr&) = delete;
  MExpr& operator=(const MExpr&) = delete;
  ~MExpr();

  MExprTag tag() const { return static_cast<MExprTag>(v.index()); }
  template <class T>
  const T* as() const { return std::get_if<T>(&v); }
  template <class T>
  bool is() const { return std::holds_alternative<T>(v); }
};

static_assert(std::variant_size_v<MExpr::Variant> == 44);

// Room for the expression nodes of one function's tree, taken in slabs: a
// node costs a pointer bump instead of a heap block of its own, and all of
// them go at once. A pointer to a pooled node does not own it (it carries no
// count), so the pool must outlive every tree holding one; a function keeps
// the pool its body was built from (MFunc::pool). No node ever looks into a
// pooled child while being destroyed, so the pool and the trees holding its
// nodes may go in either order.
class MExprPool {
 public:
  MExprPool() = default;
  MExprPool(const MExprPool&) = delete;
  MExprPool& operator=(const MExprPool&) = delete;
  ~MExprPool();

  template <class T, class... Args>
  MExprPtr make(Args&&... args) {
    const MExpr* e = new (cell()) MExpr(std::in_place_type<T>, std::forward<Args>(args)...);
    return MExprPtr(MExprPtr(), e);
  }

 private:
  struct alignas(MExpr) Cell {
    unsigned char bytes[sizeof(MExpr)];
  };
  struct Slab {
    std::unique_ptr<Cell[]> cells;
    size_t size = 0;
  };
  void* cell() {
    if (used_ == room_) grow();
    return &slabs_.back().cells[used_++];
  }
  void grow();

  std::vector<Slab> slabs_;
  size_t used_ = 0;  // cells taken in the last slab
  size_t room_ = 0;  // cells of the last slab
};

// One constructor per variant, named after it in snake_case.
MExprPtr make_expr(MExpr::Variant v);
MExprPtr lit(MLit value);
MExprPtr lit_int(int32_t v);
MExprPtr lit_int64(int64_t v);
MExprPtr lit_string(std::string s);
MExprPtr lit_unit();
MExprPtr lit_float_bits(int32_t bits);
MExprPtr lit_double_bits(int64_t bits);
MExprPtr lit_v128(int64_t lo, int64_t hi);
MExprPtr var(std::string name);
MExprPtr bin(MBinOp op, MExprPtr lhs, MExprPtr rhs);
MExprPtr un(MUnOp op, MExprPtr operand);
MExprPtr cmp(MCmpOp op, MExprPtr lhs, MExprPtr rhs);
MExprPtr abort_(MExprPtr message);
MExprPtr call(MExprPtr callee, MExprs args);
MExprPtr if_expr(MExprPtr cond, MExprPtr then_value, MExprPtr else_value);
MExprPtr method_call(MExprPtr receiver, std::string method, MExprs args);
MExprPtr tuple(MExprs items);
MExprPtr field(MExprPtr object, std::string field);
MExprPtr index(MExprPtr object, MExprPtr index);
MExprPtr break_(std::string label, MExprPtr value = nullptr);
MExprPtr continue_(std::string label);
MExprPtr extract_lane(MExtractKind kind, MExprPtr vector, int32_t lane);
MExprPtr replace_lane(MIntShape shape, MExprPtr vector, MExprPtr scalar, int32_t lane);
MExprPtr splat(MIntShape shape, MExprPtr scalar);
MExprPtr bitmask(MIntShape shape, MExprPtr vector);
MExprPtr all_true(MIntShape shape, MExprPtr vector);
MExprPtr any_true(MExprPtr vector);
MExprPtr bitselect(MExprPtr a, MExprPtr b, MExprPtr mask);
MExprPtr shuffle(std::vector<int32_t> lanes, MExprPtr a, MExprPtr b);
// The shift variant of the shape: I8x16Shift to I64x2Shift.
MExprPtr shift(MIntShape shape, MShiftKind kind, MExprPtr vector, MExprPtr amount);
MExprPtr v128_cmp(MV128CmpKind kind, MExprPtr a, MExprPtr b);
MExprPtr narrow(MNarrowKind kind, MExprPtr a, MExprPtr b);
MExprPtr extend(MExtendKind kind, MExprPtr vector);
MExprPtr ext_mul(MExtMulKind kind, MExprPtr a, MExprPtr b);
MExprPtr ext_add_pairwise(MExtAddKind kind, MExprPtr vector);
MExprPtr dot(MExprPtr a, MExprPtr b);
MExprPtr f_splat(MFloatShape shape, MExprPtr scalar);
MExprPtr f_extract_lane(MFloatShape shape, MExprPtr vector, int32_t lane);
MExprPtr f_replace_lane(MFloatShape shape, MExprPtr vector, MExprPtr scalar, int32_t lane);
MExprPtr f_un(MFloatUnOp op, MExprPtr vector);
MExprPtr f_bin(MFloatBinOp op, MExprPtr a, MExprPtr b);
MExprPtr f_cmp(MFloatCmpOp op, MExprPtr a, MExprPtr b);
MExprPtr v128_convert(MConvertKind kind, MExprPtr vector);
MExprPtr load(MLoadKind kind, MMemArg memarg, MExprPtr addr);
MExprPtr store(MStoreKind kind, MMemArg memarg, MExprPtr addr, MExprPtr value);
MExprPtr load_lane(MIntShape shape, MMemArg memarg, int32_t lane, MExprPtr addr, MExprPtr vector);
MExprPtr store_lane(MIntShape shape, MMemArg memarg, int32_t lane, MExprPtr addr, MExprPtr vector);
MExprPtr global_get(int32_t index, MType ty);

// ---------------------------------------------------------------------------
// Statements.

struct MStmt;
using MStmts = std::vector<MStmt>;

// One binding of a multi-variable `let mut`.
struct MBind {
  std::string name;
  MType ty;
  MExprPtr init;
};

enum class MStmtTag : uint8_t {
  Let = 0,
  LetMut = 1,
  Assign = 2,
  ExprStmt = 3,
  If = 4,
  While = 5,
  Loop = 6,
  Block = 7,
  Return = 8,
  GlobalSet = 9,
};

namespace st {
// name is pattern text: an identifier, "_", or a parenthesised tuple pattern.
struct Let { std::string name; MExprPtr value; };
struct LetMut { std::vector<MBind> binds; };
struct Assign { MExprPtr target, value; };
struct ExprStmt { MExprPtr expr; };
struct If { MExprPtr cond; MStmts then_body, else_body; };
struct While { MExprPtr cond; MStmts body; };
struct Loop { std::string label; MStmts body; };
struct Block { std::string label; MStmts body; };
struct Return { MExprPtr value; };  // null: no value
struct GlobalSet { int32_t index; MType ty; MExprPtr value; };
}  // namespace st

struct MStmt {
  using Variant = std::variant<st::Let, st::LetMut, st::Assign, st::ExprStmt, st::If, st::While,
                               st::Loop, st::Block, st::Return, st::GlobalSet>;

  Variant v;

  explicit MStmt(Variant value) : v(std::move(value)) {}
  template <class T, class... Args>
  explicit MStmt(std::in_place_type_t<T> t, Args&&... args) : v(t, std::forward<Args>(args)...) {}
  // Copying and destruction walk nested bodies with an explicit stack.
  MStmt(const MStmt& other);
  MStmt(MStmt&&) noexcept = default;
  MStmt& operator=(const MStmt& other);
  MStmt& operator=(MStmt&&) noexcept = default;
  ~MStmt();

  MStmtTag tag() const { return static_cast<MStmtTag>(v.index()); }
  template <class T>
  const T* as() const { return std::get_if<T>(&v); }
  template <class T>
  T* as_mut() { return std::get_if<T>(&v); }
  template <class T>
  bool is() const { return std::holds_alternative<T>(v); }
};

static_assert(std::variant_size_v<MStmt::Variant> == 10);

MStmt let_(std::string name, MExprPtr value);
MStmt let_mut(std::vector<MBind> binds);
MStmt assign(MExprPtr target, MExprPtr value);
MStmt expr_stmt(MExprPtr expr);
MStmt if_(MExprPtr cond, MStmts then_body, MStmts else_body = {});
MStmt while_(MExprPtr cond, MStmts body);
MStmt loop(std::string label, MStmts body);
MStmt block(std::string label, MStmts body);
MStmt return_(MExprPtr value = nullptr);
MStmt global_set(int32_t index, MType ty, MExprPtr value);

// ---------------------------------------------------------------------------
// One generated function. The runtime parameter `rt` is not in `params`.
struct MFunc {
  // Where the body's pooled expression nodes live; null when it has none.
  std::shared_ptr<MExprPool> pool;
  std::vector<std::string> comments;  // whole lines printed before the item
  std::string name;
  std::vector<std::pair<std::string, MType>> params;
  MType result;  // Unit without results, the type for one, Tuple for several
  MStmts body;
};

}  // namespace corvane::moon_ast
