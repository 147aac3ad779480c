// Construction and destruction of syntax-tree nodes. Destruction is the only
// behaviour here: chains of sub-expressions and nested statement bodies are
// released with an explicit stack, so no tree depth can exhaust the C++
// call stack.
#include "moon_ast/ast.h"

#include <algorithm>
#include <new>
#include <type_traits>

namespace corvane::moon_ast {
namespace {

// The pending children of an expression being dismantled: most trees are a
// handful of nodes, so the first few wait inline and only a larger tree
// takes heap room. The order they are released in is of no concern.
class ChildStack {
 public:
  // Heap room is used only while all eight inline slots are taken, and pop() drains the heap
  // first, so a non-empty heap_ implies n_ == 8. With ten nodes pushed, eight sit inline and two
  // on the heap; they come back tenth, ninth, then eighth.
  void push_back(MExprPtr&& p) {
    if (n_ < kInline) {
      inline_[n_++] = std::move(p);
    } else {
      heap_.push_back(std::move(p));
    }
  }
  bool empty() const { return n_ == 0 && heap_.empty(); }
  // Must not be called on an empty stack: n_ is unsigned, so --n_ at zero would wrap to a huge
  // index. Callers test empty() first.
  MExprPtr pop() {
    MExprPtr p;
    if (!heap_.empty()) {
      p = std::move(heap_.back());
      heap_.pop_back();
    } else {
      // Moving out leaves the slot null, so the stack keeps no extra count on the node and the
      // use_count() test in ~MExpr sees the true number of holders.
      p = std::move(inline_[--n_]);
    }
    return p;
  }

 private:
  static constexpr size_t kInline = 8;
  MExprPtr inline_[kInline];
  size_t n_ = 0;
  MExprs heap_;
};

// Lists the tags whose payload has no sub-expression slot; it has to agree with the empty
// overloads in Children. Listing a tag that does have children would make ~MExpr return early and
// bring back recursion through them. Break is not a leaf, since it may carry a value.
bool is_leaf(MExprTag t) {
  return t == MExprTag::Lit || t == MExprTag::Var || t == MExprTag::Continue || t == MExprTag::GlobalGet;
}

// Moves every sub-expression slot of one node into `out`.
struct Take {
  ChildStack& out;

  // Null slots are skipped: Break without a value has one, and so does a node that has already
  // been emptied.
  void operator()(MExprPtr& p) {
    if (p) out.push_back(std::move(p));
  }
  void operator()(MExprs& ps) {
    for (MExprPtr& p : ps) (*this)(p);
    // The elements are null after the moves; clearing drops the empty slots too, so a later visit
    // has nothing to walk.
    ps.clear();
  }
};

// Whether the pointer owns its node: a pooled node is owned by its pool and
// is neither looked into nor dismantled here.
bool owns(const MExprPtr& p) { return p.use_count() != 0; }

// Sets `deep` when a sub-expression slot holds a node with children.
struct FindDeep {
  // Refers to the caller's flag, so the copies made on the way through Children and std::visit
  // still report to one place. It is only ever set to true, never reset.
  bool& deep;

  void operator()(MExprPtr& p) {
    // The order of the tests matters: owns() reads just the pointer's count, while tag() reads the
    // node. A pooled child may already be gone if its pool was destroyed first, so it must be
    // ruled out before its tag is read.
    if (p && owns(p) && !is_leaf(p->tag())) deep = true;
  }
  void operator()(MExprs& ps) {
    for (MExprPtr& p : ps) (*this)(p);
  }
};

// Calls `take` on every sub-expression slot of one node.
template <class Slot>
struct Children {
  Slot take;

  // There is no catch-all overload, so a new variant alternative without a line here fails to
  // compile. A new MExprPtr field in an existing payload gives no such error and must be added by
  // hand, or its chain is released recursively.
  void operator()(ex::Lit&) {}
  void operator()(ex::Var&) {}
  void operator()(ex::Continue&) {}
  void operator()(ex::GlobalGet&) {}
  void operator()(ex::Bin& x) { take(x.lhs); take(x.rhs); }
  void operator()(ex::Un& x) { take(x.operand); }
  void operator()(ex::Cmp& x) { take(x.lhs); take(x.rhs); }
  void operator()(ex::Abort& x) { take(x.message); }
  void operator()(ex::Call& x) { take(x.callee); take(x.args); }
  void operator()(ex::IfExpr& x) { take(x.cond); take(x.then_value); take(x.else_value); }
  void operator()(ex::MethodCall& x) { take(x.receiver); take(x.args); }
  void operator()(ex::Tuple& x) { take(x.items); }
  void operator()(ex::Field& x) { take(x.object); }
  void operator()(ex::Index& x) { take(x.object); take(x.index); }
  // The value may be null here, so a slot functor has to cope with null.
  void operator()(ex::Break& x) { take(x.value); }
  void operator()(ex::ExtractLane& x) { take(x.vector); }
  void operator()(ex::ReplaceLane& x) { take(x.vector); take(x.scalar); }
  void operator()(ex::Splat& x) { take(x.scalar); }
  void operator()(ex::Bitmask& x) { take(x.vector); }
  void operator()(ex::AllTrue& x) { take(x.vector); }
  void operator()(ex::AnyTrue& x) { take(x.vector); }
  void operator()(ex::Bitselect& x) { take(x.a); take(x.b); take(x.mask); }
  void operator()(ex::Shuffle& x) { take(x.a); take(x.b); }
  // One template serves the four shift alternatives, as LaneAccess below serves both lane
  // accesses.
  template <int S>
  void operator()(ex::Shift<S>& x) { take(x.vector); take(x.amount); }
  void operator()(ex::V128Cmp& x) { take(x.a); take(x.b); }
  void operator()(ex::Narrow& x) { take(x.a); take(x.b); }
  void operator()(ex::Extend& x) { take(x.vector); }
  void operator()(ex::ExtMul& x) { take(x.a); take(x.b); }
  void operator()(ex::ExtAddPairwise& x) { take(x.vector); }
  void operator()(ex::Dot& x) { take(x.a); take(x.b); }
  void operator()(ex::FSplat& x) { take(x.scalar); }
  void operator()(ex::FExtractLane& x) { take(x.vector); }
  void operator()(ex::FReplaceLane& x) { take(x.vector); take(x.scalar); }
  void operator()(ex::FUn& x) { take(x.vector); }
  void operator()(ex::FBin& x) { take(x.a); take(x.b); }
  void operator()(ex::FCmp& x) { take(x.a); take(x.b); }
  void operator()(ex::V128Convert& x) { take(x.vector); }
  void operator()(ex::Load& x) { take(x.addr); }
  void operator()(ex::Store& x) { take(x.addr); take(x.value); }
  template <bool B>
  void operator()(ex::LaneAccess<B>& x) { take(x.addr); take(x.vector); }
};

// Moves the nested statement bodies of one statement into `out`.
void take_bodies(MStmt& s, std::vector<MStmts>& out) {
  auto take = [&out](MStmts& body) {
    if (!body.empty()) out.push_back(std::move(body));
    // A moved-from vector has an unspecified content, so it is emptied explicitly; the statement's
    // own destructor then finds no bodies to walk.
    body.clear();
  };
  if (auto* x = s.as_mut<st::If>()) {
    take(x->then_body);
    take(x->else_body);
  } else if (auto* w = s.as_mut<st::While>()) {
    take(w->body);
  } else if (auto* l = s.as_mut<st::Loop>()) {
    take(l->body);
  } else if (auto* b = s.as_mut<st::Block>()) {
    take(b->body);
  }
}

// A copy of one statement with its nested bodies left empty.
MStmt::Variant shallow_copy(const MStmt& s) {
  if (const auto* x = s.as<st::If>()) return st::If{x->cond, {}, {}};
  if (const auto* w = s.as<st::While>()) return st::While{w->cond, {}};
  if (const auto* l = s.as<st::Loop>()) return st::Loop{l->label, {}};
  if (const auto* b = s.as<st::Block>()) return st::Block{b->label, {}};
  // Reached only by variants without bodies. Copying the payload of an If or Loop this way would
  // copy its vector, call the MStmt copy constructor per nested statement and recurse.
  return s.v;
}

// Pairs of (destination, source) for the nested bodies of one statement.
void pair_bodies(MStmt& dst, const MStmt& src, std::vector<std::pair<MStmts*, const MStmts*>>& out) {
  if (auto* x = dst.as_mut<st::If>()) {
    const auto& y = *src.as<st::If>();
    out.emplace_back(&x->then_body, &y.then_body);
    out.emplace_back(&x->else_body, &y.else_body);
  } else if (auto* w = dst.as_mut<st::While>()) {
    out.emplace_back(&w->body, &src.as<st::While>()->body);
  } else if (auto* l = dst.as_mut<st::Loop>()) {
    out.emplace_back(&l->body, &src.as<st::Loop>()->body);
  } else if (auto* b = dst.as_mut<st::Block>()) {
    out.emplace_back(&b->body, &src.as<st::Block>()->body);
  }
}

}  // namespace

// Copies level by level. For an If with two statements in then_body and an empty else_body, the
// first step pushes two pairs; handling the then pair creates two shallow statements and then
// queues their own bodies.
MStmt::MStmt(const MStmt& other) : v(shallow_copy(other)) {
  std::vector<std::pair<MStmts*, const MStmts*>> stack;
  pair_bodies(*this, other, stack);
  while (!stack.empty()) {
    // The pair is copied, not referenced, since it is popped next and pair_bodies may reallocate
    // the stack.
    auto [dst, src] = stack.back();
    stack.pop_back();
    dst->reserve(src->size());
    for (const MStmt& s : *src) dst->push_back(MStmt(shallow_copy(s)));
    // The destination holds all its elements now, so their addresses stay.
    for (size_t i = 0; i < src->size(); ++i) pair_bodies((*dst)[i], (*src)[i], stack);
  }
}

MStmt& MStmt::operator=(const MStmt& other) {
  // The full copy is finished before anything of the old value is released, so a throwing copy
  // leaves this statement unchanged, and assigning from a statement nested in its own body works.
  // The temporary selects the move assignment, so this does not call itself.
  if (this != &other) *this = MStmt(other);
  return *this;
}

// Works in two passes: a scan that moves nothing, then, if an owned child has children of its own,
// a dismantling loop. For a chain of 1000 owned Un nodes with no other holders, each step pops one
// node and pushes its operand, so the stack holds at most one entry and destructor nesting stays
// shallow.
MExpr::~MExpr() {
  if (is_leaf(tag())) return;
  // Children that have none of their own die with the members, one level
  // down: most nodes are an operator over variables and literals.
  bool deep = false;
  std::visit(Children<FindDeep>{FindDeep{deep}}, v);
  if (!deep) return;
  ChildStack stack;
  // Shared and pooled children are moved out as well; for those the loop merely drops a pointer.
  std::visit(Children<Take>{Take{stack}}, v);
  while (!stack.empty()) {
    // Declared inside the loop so that the node dies at the end of each step, after its children
    // have moved to the stack. With other holders left, the count is above 1 and its children must
    // stay, as those holders still use them; a pooled node counts 0 and is not read.
    MExprPtr p = stack.pop();
    // A node nobody else holds is emptied here before it dies, so its own
    // destructor finds no children to recurse into.
    if (p.use_count() == 1) std::visit(Children<Take>{Take{stack}}, const_cast<MExpr&>(*p).v);
  }
}

// Expressions held by the statement need no work here: they are released by the member destructor,
// where ~MExpr handles their depth.
MStmt::~MStmt() {
  switch (tag()) {
    case MStmtTag::If:
    case MStmtTag::While:
    case MStmtTag::Loop:
    case MStmtTag::Block: break;
    default: return;  // no bodies
  }
  std::vector<MStmts> stack;
  take_bodies(*this, stack);
  while (!stack.empty()) {
    // The body is moved into a local because take_bodies pushes to the same stack and may
    // reallocate it. When the local dies, its statements have already lost their nested bodies, so
    // their destructors end at once instead of recursing.
    MStmts body = std::move(stack.back());
    stack.pop_back();
    for (MStmt& s : body) take_bodies(s, stack);
  }
}

// Cells are raw bytes, so freeing a slab would not run node destructors; they are called by hand
// to release strings, vectors and owned children.
MExprPool::~MExprPool() {
  // Newest first: a node is made after its children, so it goes before them.
  for (size_t k = slabs_.size(); k-- > 0;) {
    Cell* cells = slabs_[k].cells.get();
    // Slabs before the last are full, because grow() runs only when used_ equals room_. With 100
    // nodes the slabs hold 64 and 128 cells and used_ is 36: cells 35 to 0 of the second go first,
    // then 63 to 0 of the first.
    for (size_t i = k + 1 == slabs_.size() ? used_ : slabs_[k].size; i-- > 0;)
      std::launder(reinterpret_cast<MExpr*>(&cells[i]))->~MExpr();
  }
}

void MExprPool::grow() {
  // Doubling slabs: a small function takes one small block, a giant one a
  // few large ones.
  constexpr size_t kFirst = 64, kLast = size_t{1} << 14;
  // Sizes run 64, 128, 256 and so on up to 16384, which every later slab repeats.
  const size_t n = room_ == 0 ? kFirst : std::min(room_ * 2, kLast);
  // Plain new leaves the bytes uninitialised, where std::make_unique would zero them. Growth of
  // slabs_ moves only the owning pointers, so nodes already handed out keep their addresses.
  slabs_.push_back(Slab{std::unique_ptr<Cell[]>(new Cell[n]), n});
  // The counters change after the slab is in place, so a failed allocation leaves them describing
  // the previous, full slab.
  used_ = 0;
  room_ = n;
}

// Nodes from here and from the constructors below are counted and own themselves, unlike those of
// MExprPool::make; both kinds can be mixed in one tree.
MExprPtr make_expr(MExpr::Variant v) { return std::make_shared<const MExpr>(std::move(v)); }

namespace {

// The arguments initialise the payload aggregate in parentheses, a C++20 feature, so they must
// follow the field order of the struct. Trailing fields left out are value-initialised without an
// error, which for an MExprPtr means null.
template <class T, class... Args>
MExprPtr node(Args&&... args) {
  return std::make_shared<const MExpr>(std::in_place_type<T>, std::forward<Args>(args)...);
}

}  // namespace

MExprPtr lit(MLit value) { return node<ex::Lit>(std::move(value)); }
MExprPtr lit_int(int32_t v) { return lit(MLit::int_(v)); }
MExprPtr lit_int64(int64_t v) { return lit(MLit::int64(v)); }
// The text must already be well-formed UTF-8; it is not checked here.
MExprPtr lit_string(std::string s) { return lit(MLit::string(std::move(s))); }
MExprPtr lit_unit() { return lit(MLit::unit()); }
// Takes the bit pattern, not a number: 1.0 is 0x3F800000, passed as 1065353216, and negative zero
// is INT32_MIN.
MExprPtr lit_float_bits(int32_t bits) { return lit(MLit::float_bits(bits)); }
MExprPtr lit_double_bits(int64_t bits) { return lit(MLit::double_bits(bits)); }
// The halves go to MLit::bits and MLit::hi in that order.
MExprPtr lit_v128(int64_t lo, int64_t hi) { return lit(MLit::v128(lo, hi)); }
MExprPtr var(std::string name) { return node<ex::Var>(std::move(name)); }
MExprPtr bin(MBinOp op, MExprPtr lhs, MExprPtr rhs) {
  return node<ex::Bin>(op, std::move(lhs), std::move(rhs));
}
MExprPtr un(MUnOp op, MExprPtr operand) { return node<ex::Un>(op, std::move(operand)); }
MExprPtr cmp(MCmpOp op, MExprPtr lhs, MExprPtr rhs) {
  return node<ex::Cmp>(op, std::move(lhs), std::move(rhs));
}
MExprPtr abort_(MExprPtr message) { return node<ex::Abort>(std::move(message)); }
MExprPtr call(MExprPtr callee, MExprs args) {
  return node<ex::Call>(std::move(callee), std::move(args));
}
MExprPtr if_expr(MExprPtr cond, MExprPtr then_value, MExprPtr else_value) {
  return node<ex::IfExpr>(std::move(cond), std::move(then_value), std::move(else_value));
}
MExprPtr method_call(MExprPtr receiver, std::string method, MExprs args) {
  return node<ex::MethodCall>(std::move(receiver), std::move(method), std::move(args));
}
MExprPtr tuple(MExprs items) { return node<ex::Tuple>(std::move(items)); }
MExprPtr field(MExprPtr object, std::string field) {
  return node<ex::Field>(std::move(object), std::move(field));
}
MExprPtr index(MExprPtr object, MExprPtr index) {
  return node<ex::Index>(std::move(object), std::move(index));
}
// A null value stands for a break without one; it is the one sub-expression slot that may be null.
MExprPtr break_(std::string label, MExprPtr value) {
  return node<ex::Break>(std::move(label), std::move(value));
}
MExprPtr continue_(std::string label) { return node<ex::Continue>(std::move(label)); }
MExprPtr extract_lane(MExtractKind kind, MExprPtr vector, int32_t lane) {
  return node<ex::ExtractLane>(kind, std::move(vector), lane);
}
MExprPtr replace_lane(MIntShape shape, MExprPtr vector, MExprPtr scalar, int32_t lane) {
  return node<ex::ReplaceLane>(shape, std::move(vector), std::move(scalar), lane);
}
MExprPtr splat(MIntShape shape, MExprPtr scalar) {
  return node<ex::Splat>(shape, std::move(scalar));
}
MExprPtr bitmask(MIntShape shape, MExprPtr vector) {
  return node<ex::Bitmask>(shape, std::move(vector));
}
MExprPtr all_true(MIntShape shape, MExprPtr vector) {
  return node<ex::AllTrue>(shape, std::move(vector));
}
MExprPtr any_true(MExprPtr vector) { return node<ex::AnyTrue>(std::move(vector)); }
MExprPtr bitselect(MExprPtr a, MExprPtr b, MExprPtr mask) {
  return node<ex::Bitselect>(std::move(a), std::move(b), std::move(mask));
}
MExprPtr shuffle(std::vector<int32_t> lanes, MExprPtr a, MExprPtr b) {
  return node<ex::Shuffle>(std::move(lanes), std::move(a), std::move(b));
}
// Each shape selects its own alternative, so the shape lives in the tag and not in the payload:
// I32x4 is 2 and gives tag 22 + 2 = 24.
MExprPtr shift(MIntShape shape, MShiftKind kind, MExprPtr vector, MExprPtr amount) {
  switch (shape) {
    case MIntShape::I8x16: return node<ex::I8x16Shift>(kind, std::move(vector), std::move(amount));
    case MIntShape::I16x8: return node<ex::I16x8Shift>(kind, std::move(vector), std::move(amount));
    case MIntShape::I32x4: return node<ex::I32x4Shift>(kind, std::move(vector), std::move(amount));
    // Leaves the switch for the final return, so every path yields a node.
    case MIntShape::I64x2: break;
  }
  return node<ex::I64x2Shift>(kind, std::move(vector), std::move(amount));
}
MExprPtr v128_cmp(MV128CmpKind kind, MExprPtr a, MExprPtr b) {
  return node<ex::V128Cmp>(kind, std::move(a), std::move(b));
}
MExprPtr narrow(MNarrowKind kind, MExprPtr a, MExprPtr b) {
  return node<ex::Narrow>(kind, std::move(a), std::move(b));
}
MExprPtr extend(MExtendKind kind, MExprPtr vector) {
  return node<ex::Extend>(kind, std::move(vector));
}
MExprPtr ext_mul(MExtMulKind kind, MExprPtr a, MExprPtr b) {
  return node<ex::ExtMul>(kind, std::move(a), std::move(b));
}
MExprPtr ext_add_pairwise(MExtAddKind kind, MExprPtr vector) {
  return node<ex::ExtAddPairwise>(kind, std::move(vector));
}
MExprPtr dot(MExprPtr a, MExprPtr b) { return node<ex::Dot>(std::move(a), std::move(b)); }
MExprPtr f_splat(MFloatShape shape, MExprPtr scalar) {
  return node<ex::FSplat>(shape, std::move(scalar));
}
MExprPtr f_extract_lane(MFloatShape shape, MExprPtr vector, int32_t lane) {
  return node<ex::FExtractLane>(shape, std::move(vector), lane);
}
MExprPtr f_replace_lane(MFloatShape shape, MExprPtr vector, MExprPtr scalar, int32_t lane) {
  return node<ex::FReplaceLane>(shape, std::move(vector), std::move(scalar), lane);
}
MExprPtr f_un(MFloatUnOp op, MExprPtr vector) { return node<ex::FUn>(op, std::move(vector)); }
MExprPtr f_bin(MFloatBinOp op, MExprPtr a, MExprPtr b) {
  return node<ex::FBin>(op, std::move(a), std::move(b));
}
MExprPtr f_cmp(MFloatCmpOp op, MExprPtr a, MExprPtr b) {
  return node<ex::FCmp>(op, std::move(a), std::move(b));
}
MExprPtr v128_convert(MConvertKind kind, MExprPtr vector) {
  return node<ex::V128Convert>(kind, std::move(vector));
}
MExprPtr load(MLoadKind kind, MMemArg memarg, MExprPtr addr) {
  return node<ex::Load>(kind, memarg, std::move(addr));
}
MExprPtr store(MStoreKind kind, MMemArg memarg, MExprPtr addr, MExprPtr value) {
  return node<ex::Store>(kind, memarg, std::move(addr), std::move(value));
}
// Shares its payload type with store_lane, so the alias alone decides between tags 41 and 42. The
// address and vector have the same C++ type, and swapping them would still compile.
MExprPtr load_lane(MIntShape shape, MMemArg memarg, int32_t lane, MExprPtr addr, MExprPtr vector) {
  return node<ex::LoadLane>(shape, memarg, lane, std::move(addr), std::move(vector));
}
MExprPtr store_lane(MIntShape shape, MMemArg memarg, int32_t lane, MExprPtr addr, MExprPtr vector) {
  return node<ex::StoreLane>(shape, memarg, lane, std::move(addr), std::move(vector));
}
// Carries the type next to the index, so a reader of the node needs no lookup of the global.
MExprPtr global_get(int32_t index, MType ty) { return node<ex::GlobalGet>(index, std::move(ty)); }

// Statements are returned by value and owned by their parent body, whereas the expressions passed
// in stay shared.
MStmt let_(std::string name, MExprPtr value) {
  return MStmt(std::in_place_type<st::Let>, std::move(name), std::move(value));
}
MStmt let_mut(std::vector<MBind> binds) { return MStmt(std::in_place_type<st::LetMut>, std::move(binds)); }
MStmt assign(MExprPtr target, MExprPtr value) {
  return MStmt(std::in_place_type<st::Assign>, std::move(target), std::move(value));
}
MStmt expr_stmt(MExprPtr expr) { return MStmt(std::in_place_type<st::ExprStmt>, std::move(expr)); }
// The bodies are moved in; passing them on as lvalues would copy the whole nested tree.
MStmt if_(MExprPtr cond, MStmts then_body, MStmts else_body) {
  return MStmt(std::in_place_type<st::If>, std::move(cond), std::move(then_body), std::move(else_body));
}
MStmt while_(MExprPtr cond, MStmts body) {
  return MStmt(std::in_place_type<st::While>, std::move(cond), std::move(body));
}
MStmt loop(std::string label, MStmts body) {
  return MStmt(std::in_place_type<st::Loop>, std::move(label), std::move(body));
}
MStmt block(std::string label, MStmts body) {
  return MStmt(std::in_place_type<st::Block>, std::move(label), std::move(body));
}
// A null value means a return without one.
MStmt return_(MExprPtr value) { return MStmt(std::in_place_type<st::Return>, std::move(value)); }
MStmt global_set(int32_t index, MType ty, MExprPtr value) {
  return MStmt(std::in_place_type<st::GlobalSet>, index, std::move(ty), std::move(value));
}

// The tag enums mirror the variant order.
static_assert(std::is_same_v<std::variant_alternative_t<static_cast<size_t>(MExprTag::GlobalGet), MExpr::Variant>,
                             ex::GlobalGet>);
// Pins an inner position: adding or removing an alternative before index 25 shifts this one and
// stops the build, even if the total count still matches.
static_assert(std::is_same_v<std::variant_alternative_t<static_cast<size_t>(MExprTag::I64x2Shift), MExpr::Variant>,
                             ex::I64x2Shift>);
static_assert(std::is_same_v<std::variant_alternative_t<static_cast<size_t>(MExprTag::Shuffle), MExpr::Variant>,
                             ex::Shuffle>);
static_assert(std::is_same_v<std::variant_alternative_t<static_cast<size_t>(MExprTag::StoreLane), MExpr::Variant>,
                             ex::StoreLane>);
// The last statement tag, 9; together with the size check in the header it fixes the end of the
// list.
static_assert(std::is_same_v<std::variant_alternative_t<static_cast<size_t>(MStmtTag::GlobalSet), MStmt::Variant>,
                             st::GlobalSet>);
// Block, at 7, closes the run of body-carrying statements, tags 4 to 7, that ~MStmt selects by
// tag.
static_assert(std::is_same_v<std::variant_alternative_t<static_cast<size_t>(MStmtTag::Block), MStmt::Variant>,
                             st::Block>);

}  // namespace corvane::moon_ast
