// The hoisting walk keeps one scope per root, function literal and class
// body. A scope's visible set holds the names declared so far in it plus the
// names of the nested blocks, loops and catch clauses being walked; its owned
// set holds the names declared at the top level of its body (and the
// parameters) minus those a nested block currently redeclares. A name that
// is visible but not owned is therefore block-local, and a closure using it
// may not leave the function that holds the block. Functions are handled
// innermost first: the literals of a function are hoisted into its body
// before the function itself is considered.
#include "closureHoisting.h"

#include <stdio.h>
#include <algorithm>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace SQCompilation
{

namespace
{

// A scope that already holds this many names takes no more hoisted
// closures: each one adds a local to the function it lands in.
constexpr size_t kMaxNamesPerTargetScope = 200;

using NameSet = std::unordered_set<std::string_view, std::hash<std::string_view>, std::equal_to<std::string_view>,
  ArenaStdAllocator<std::string_view>>;

template <typename V>
using NodeMap = std::unordered_map<const FunctionExpr *, V, std::hash<const FunctionExpr *>,
  std::equal_to<const FunctionExpr *>, ArenaStdAllocator<std::pair<const FunctionExpr *const, V>>>;

constexpr size_t kInitialBuckets = 8;

NameSet *newNameSet(Arena *a) { return a->make<NameSet>(kInitialBuckets, std::hash<std::string_view>(),
  std::equal_to<std::string_view>(), ArenaStdAllocator<std::string_view>(a)); }

struct HoistingCandidate
{
  FunctionExpr *function;
  int32_t levels;
  const char *name;
  uint32_t statementIndex;
};

enum ScopeKind : int32_t
{
  SCOPE_FUNCTION = 0, // also the root
  SCOPE_CLASS = 1,
};

} // namespace

struct HoistingMaps
{
  explicit HoistingMaps(Arena *a) :
    hoisted(kInitialBuckets, std::hash<const FunctionExpr *>(), std::equal_to<const FunctionExpr *>(),
      ArenaStdAllocator<std::pair<const FunctionExpr *const, const char *>>(a)),
    scopes(kInitialBuckets, std::hash<const FunctionExpr *>(), std::equal_to<const FunctionExpr *>(),
      ArenaStdAllocator<std::pair<const FunctionExpr *const, NameSet *>>(a))
  {
    hoisted.max_load_factor(1.0f);
    scopes.max_load_factor(1.0f);
  }
  NodeMap<const char *> hoisted;
  NodeMap<NameSet *> scopes; // visible names of each function at the end of its walk
};

struct HoistingScope
{
  HoistingScope(Arena *a, HoistingScope *p, ScopeKind k, Block *b) :
    parent(p), kind(k), depth(p ? (p->kind == SCOPE_FUNCTION ? p->depth + 1 : p->depth) : 0), body(b),
    visible(newNameSet(a)), owned(newNameSet(a)), candidates(a)
  {}

  HoistingScope *parent;
  ScopeKind kind;
  int32_t depth; // enclosing functions; a method has its class body's depth
  Block *body;   // null for a class body
  uint32_t statementIndex = 0;
  NameSet *visible;
  NameSet *owned;
  ArenaVector<HoistingCandidate> candidates;

  void cutCandidates()
  {
    size_t room = visible->size() < kMaxNamesPerTargetScope ? kMaxNamesPerTargetScope - visible->size() : 0;
    while (candidates.size() > room)
      candidates.pop_back();
  }
};

namespace
{

template <typename F>
void forEachDeclaredName(Node *n, F f)
{
  if (!n)
    return;
  switch (n->op())
  {
    case TO_VAR: f(static_cast<VarDecl *>(n)->name()); break;
    case TO_CONST: f(static_cast<ConstDecl *>(n)->name()); break;
    case TO_ENUM: f(static_cast<EnumDecl *>(n)->name()); break;
    case TO_DECL_GROUP:
    case TO_DESTRUCTURE:
      for (VarDecl *d : static_cast<DeclGroup *>(n)->declarations())
        f(d->name());
      break;
    default: break;
  }
}

void collectBlockDeclarations(Block *body, NameSet *into)
{
  for (Statement *s : body->statements())
    forEachDeclaredName(s, [&](const char *name) { into->insert(name); });
}

// Makes the names of a nested construct visible while it is walked and
// undoes that afterwards.
class NestedNames
{
public:
  NestedNames(Arena *a, HoistingScope *scope) : _scope(scope), _added(a), _removed(a) {}
  ~NestedNames()
  {
    for (std::string_view n : _added)
      _scope->visible->erase(n);
    for (std::string_view n : _removed)
      _scope->owned->insert(n);
  }
  void enter(const char *name)
  {
    if (_scope->visible->insert(name).second)
      _added.push_back(name);
    if (_scope->owned->erase(name))
      _removed.push_back(name);
  }
  void enterDeclaredBy(Node *n)
  {
    forEachDeclaredName(n, [&](const char *name) { enter(name); });
  }

private:
  HoistingScope *_scope;
  ArenaVector<std::string_view> _added;
  ArenaVector<std::string_view> _removed;
};

struct CaptureResult
{
  int32_t deepestDepth = -1;
  bool abort = false;
  int32_t deepestBlockLocalDepth = -1;
};

} // namespace

// Finds how far out a candidate may move: the deepest scope whose variable it
// reads, and the deepest one whose block-local variable it reads.
class CaptureAnalyzer : public Visitor
{
public:
  CaptureAnalyzer(Arena *a, HoistingScope *candidateScope, const char *candidateName, HoistingMaps *maps) :
    _enclosing(candidateScope->parent), _name(candidateName ? candidateName : ""), _maps(maps), _ownNames(a)
  {}

  CaptureResult result;

  void visitNode(Node *n) override
  {
    if (!result.abort)
      Visitor::visitNode(n);
  }

  void visitId(Id *id) override
  {
    if (result.abort)
      return;
    std::string_view n = id->name();
    if (n == _name)
    {
      if (_enclosing->visible->count(n))
        result.abort = true;
      return;
    }
    for (NameSet *s : _ownNames)
      if (s->count(n))
        return;
    if (_enclosing->visible->count(n))
    {
      result.abort = true;
      return;
    }
    checkName(n);
  }

  void visitFunctionExpr(FunctionExpr *f) override
  {
    if (result.abort)
      return;
    visitParameterDefaults(f, this);
    auto it = _maps->scopes.find(f);
    bool pushed = it != _maps->scopes.end();
    if (pushed)
      _ownNames.push_back(it->second);
    f->body()->visit(this);
    if (pushed)
      _ownNames.pop_back();
  }

  void visitConstDecl(ConstDecl *d) override
  {
    if (result.abort)
      return;
    checkName(d->name());
    d->value()->visit(this);
  }

  void visitEnumDecl(EnumDecl *d) override
  {
    if (!result.abort)
      checkName(d->name());
  }

  static void visitParameterDefaults(FunctionExpr *f, Visitor *v)
  {
    for (ParamDecl *p : f->parameters())
    {
      if (p->defaultValue())
        p->defaultValue()->visit(v);
      if (p->destructuring)
        for (VarDecl *m : p->destructuring->declarations())
          if (m->initializer())
            m->initializer()->visit(v);
    }
  }

private:
  // A name that no enclosing scope declares is a global and binds nothing.
  void checkName(std::string_view n)
  {
    HoistingScope *owner = _enclosing;
    while (owner && !owner->visible->count(n))
      owner = owner->parent;
    if (!owner)
      return;
    int32_t d = owner->depth;
    result.deepestDepth = std::max(result.deepestDepth, d);
    HoistingScope *s = _enclosing;
    while (s && s->depth > d)
      s = s->parent;
    if (!s || s->depth != d)
      return;
    if (s->visible->count(n) && !s->owned->count(n))
      result.deepestBlockLocalDepth = std::max(result.deepestBlockLocalDepth, d);
  }

  HoistingScope *_enclosing;
  std::string_view _name;
  HoistingMaps *_maps;
  ArenaVector<NameSet *> _ownNames; // of the candidate and the functions inside it
};

class ClosureHoistingOpt::HoistingVisitor : public Visitor
{
public:
  HoistingVisitor(ClosureHoistingOpt *pass, HoistingScope *scope) : _pass(pass), _scope(scope) {}

  void visitBlock(Block *b) override
  {
    if (b == _scope->body)
    {
      uint32_t saved = _scope->statementIndex;
      ArenaList<Statement *> &list = b->statements();
      for (uint32_t i = 0; i < list.size(); i++)
      {
        _scope->statementIndex = i;
        list[i]->visit(this);
      }
      _scope->statementIndex = saved;
      return;
    }
    NestedNames names(arena(), _scope);
    for (Statement *s : b->statements())
      names.enterDeclaredBy(s);
    for (Statement *s : b->statements())
      s->visit(this);
  }

  void visitForStatement(ForStatement *s) override
  {
    NestedNames names(arena(), _scope);
    names.enterDeclaredBy(s->initializer());
    visitOpt(s->initializer());
    visitOpt(s->condition());
    visitOpt(s->modifier());
    s->body()->visit(this);
  }

  void visitForeachStatement(ForeachStatement *s) override
  {
    NestedNames names(arena(), _scope);
    if (s->idx())
      names.enter(s->idx()->name());
    names.enter(s->val()->name());
    s->container()->visit(this);
    s->body()->visit(this);
  }

  void visitTryStatement(TryStatement *s) override
  {
    visitScoped(s->tryStatement());
    for (CatchClause &c : s->catches())
    {
      if (c.exceptionType)
        c.exceptionType->visit(this);
      NestedNames names(arena(), _scope);
      names.enter(c.exceptionId->name());
      visitScoped(c.catchStatement);
    }
  }

  void visitClassExpr(ClassExpr *c) override
  {
    visitOpt(c->classBase());
    HoistingScope classScope(arena(), _scope, SCOPE_CLASS, nullptr);
    HoistingScope *saved = _scope;
    _scope = &classScope;
    if (c->classKey() && c->classKey()->op() != TO_ID)
      c->classKey()->visit(this);
    for (TableMember &m : c->members())
    {
      visitOpt(m.key);
      m.value->visit(this);
    }
    _scope = saved;
  }

  void visitFunctionExpr(FunctionExpr *f) override
  {
    HoistingScope *fnScope = arena()->make<HoistingScope>(arena(), _scope, SCOPE_FUNCTION, f->body());
    for (ParamDecl *p : f->parameters())
    {
      addParamName(fnScope, p->name());
      if (p->destructuring)
        for (VarDecl *m : p->destructuring->declarations())
          addParamName(fnScope, m->name());
    }
    collectBlockDeclarations(f->body(), fnScope->owned);

    HoistingScope *saved = _scope;
    _scope = fnScope;
    for (ParamDecl *p : f->parameters())
      p->visit(this);
    f->body()->visit(this);
    _scope = saved;

    _pass->_maps->scopes[f] = fnScope->visible;
    fnScope->cutCandidates();
    _pass->hoistCandidates(fnScope, f->body());
    tryHoist(f, fnScope);
  }

  void visitVarDecl(VarDecl *d) override
  {
    _scope->visible->insert(d->name());
    visitOpt(d->initializer());
  }

  void visitConstDecl(ConstDecl *d) override
  {
    _scope->visible->insert(d->name());
    bool saved = _insideConst;
    _insideConst = true;
    d->value()->visit(this);
    _insideConst = saved;
  }

  void visitEnumDecl(EnumDecl *d) override { _scope->visible->insert(d->name()); }

  void visitParamDecl(ParamDecl *p) override
  {
    visitOpt(p->defaultValue());
    if (p->destructuring)
      for (VarDecl *m : p->destructuring->declarations())
        visitOpt(m->initializer());
  }

private:
  Arena *arena() { return &_pass->_arena; }

  void visitOpt(Node *n)
  {
    if (n)
      n->visit(this);
  }

  void visitScoped(Statement *s)
  {
    if (s->op() == TO_BLOCK)
    {
      s->visit(this);
      return;
    }
    NestedNames names(arena(), _scope);
    names.enterDeclaredBy(s);
    s->visit(this);
  }

  static void addParamName(HoistingScope *s, const char *name)
  {
    s->visible->insert(name);
    s->owned->insert(name);
  }

  // A default value is evaluated where the closure is made; only a literal
  // (and no declared type to check it against) means the same in any place.
  static bool defaultsAllowHoisting(FunctionExpr *f)
  {
    for (ParamDecl *p : f->parameters())
      if (p->hasDefaultValue() && (p->defaultValue()->op() != TO_LITERAL || p->typeMask() != ~0u))
        return false;
    return true;
  }

  void tryHoist(FunctionExpr *f, HoistingScope *fnScope)
  {
    HoistingScope *enclosing = fnScope->parent;
    if (!enclosing->parent || enclosing->kind == SCOPE_CLASS || _insideConst)
      return;
    if (!defaultsAllowHoisting(f))
      return;
    CaptureAnalyzer analyzer(arena(), fnScope, f->name(), _pass->_maps);
    f->visit(&analyzer);
    if (analyzer.result.abort)
      return;
    int32_t target = std::max(analyzer.result.deepestDepth, 0);
    if (analyzer.result.deepestBlockLocalDepth >= 0)
      target = std::max(target, analyzer.result.deepestBlockLocalDepth + 1);
    if (target >= fnScope->depth)
      return;
    HoistingScope *to = enclosing;
    while (to && to->depth > target)
      to = to->parent;
    if (!to || to->visible->size() + to->candidates.size() >= kMaxNamesPerTargetScope)
      return;
    to->candidates.push_back({f, fnScope->depth - target, nullptr, to->statementIndex});
  }

  ClosureHoistingOpt *_pass;
  HoistingScope *_scope;
  bool _insideConst = false;
};

// Each hoisted literal now stands twice in the tree: as the initializer of
// its declaration, which comes first in statement order, and at its former
// place, which becomes a reference to the declared name.
class ClosureHoistingOpt::OriginalClosureReplacer : public Transformer
{
public:
  OriginalClosureReplacer(HoistingMaps *maps, Arena *passArena, Arena *astArena) :
    _maps(maps), _met(kInitialBuckets, std::hash<const FunctionExpr *>(), std::equal_to<const FunctionExpr *>(),
                   ArenaStdAllocator<const FunctionExpr *>(passArena)),
    _astArena(astArena)
  {}

  Node *transformFunctionExpr(FunctionExpr *f) override
  {
    auto it = _maps->hoisted.find(f);
    if (it != _maps->hoisted.end() && !_met.insert(f).second)
    {
      Id *ref = Id::make(_astArena, it->second);
      ref->setSpan(f, f);
      return ref;
    }
    f->transformChildren(this);
    return f;
  }

private:
  HoistingMaps *_maps;
  std::unordered_set<const FunctionExpr *, std::hash<const FunctionExpr *>, std::equal_to<const FunctionExpr *>,
    ArenaStdAllocator<const FunctionExpr *>>
    _met;
  Arena *_astArena;
};

ClosureHoistingOpt::ClosureHoistingOpt(uint64_t compilationOptions, Arena *astArena) :
  _options(compilationOptions), _astArena(astArena), _arena(astArena->getAllocator(), "ClosureHoistingOpt"),
  _maps(_arena.make<HoistingMaps>(&_arena))
{}

ClosureHoistingOpt::~ClosureHoistingOpt()
{
  // The containers' memory is the arena's; only their destructors run here.
  _maps->~HoistingMaps();
}

void ClosureHoistingOpt::run(Block *root)
{
  if (!(_options & CO_CLOSURE_HOISTING_OPT))
    return;
  HoistingScope rootScope(&_arena, nullptr, SCOPE_FUNCTION, root);
  collectBlockDeclarations(root, rootScope.owned);
  HoistingVisitor visitor(this, &rootScope);
  root->visit(&visitor);
  rootScope.cutCandidates();
  hoistCandidates(&rootScope, root);
  if (!_maps->hoisted.empty())
  {
    OriginalClosureReplacer replacer(_maps, &_arena, _astArena);
    root->transform(&replacer);
  }
}

static void insertStatement(Arena *arena, ArenaList<Statement *> &list, uint32_t pos, Statement *s)
{
  KVL_ASSERTF(pos <= list.size(), "pos <= _size");
  list.push_back(arena, s);
  for (uint32_t i = list.size() - 1; i > pos; i--)
    list[i] = list[i - 1];
  list[pos] = s;
}

void ClosureHoistingOpt::hoistCandidates(HoistingScope *scope, Block *body)
{
  if (scope->candidates.empty() || !body)
    return;
  std::stable_sort(scope->candidates.begin(), scope->candidates.end(),
    [](const HoistingCandidate &a, const HoistingCandidate &b) { return a.statementIndex < b.statementIndex; });
  ArenaList<Statement *> &list = body->statements();
  uint32_t inserted = 0;
  for (HoistingCandidate &c : scope->candidates)
  {
    char buf[32];
    snprintf(buf, sizeof(buf), "$ch%d", _hoistedCount++);
    c.name = _astArena->copyString(buf);
    _maps->hoisted[c.function] = c.name;
    c.function->hoistingLevel += c.levels;

    uint32_t pos = c.statementIndex + inserted;
    const Node *startAt = c.function;
    if (pos < list.size())
    {
      startAt = list[pos];
      if (list[pos]->op() == TO_BLOCK && !static_cast<Block *>(list[pos])->statements().empty())
        startAt = static_cast<Block *>(list[pos])->statements()[0];
    }
    Id *nameId = Id::make(_astArena, c.name);
    nameId->setStartFrom(startAt);
    nameId->setEnd(startAt->lineStart(), startAt->columnStart());
    VarDecl *decl = _astArena->make<VarDecl>(c.function, nameId, false, false);
    decl->setStartFrom(startAt);
    decl->setEndFrom(c.function);
    insertStatement(_astArena, list, pos, decl);
    inserted++;
  }
}

} // namespace SQCompilation
