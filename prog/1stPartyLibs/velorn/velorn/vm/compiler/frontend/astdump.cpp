/*
 * Renders a syntax tree as a one-line, parenthesised text form. Node printing and body printing
 * call each other: the first writes the wrapper and operator name, the second picks the node's
 * children and attributes by operator and hands the children back to the first. Both append to one
 * shared string, so output order is simply call order, and recursion goes as deep as the tree. A
 * normalized mode drops details such as parentheses and empty statements in blocks, so that trees
 * differing only in those give the same text.
 */
#include "astdump.h"

#include <stdio.h>
#include <string.h>

namespace SQCompilation
{

namespace
{
// Each item appended to the buffer brings its own leading space, while closing brackets bring
// none. Keep to this in new cases, since dumpAst() relies on it when it removes the first
// character.
class Dumper
{
public:
  std::string out;
  // Must be set before the first node() call, because it is consulted throughout the walk.
  bool normalized = false;

  void node(Node *n)
  {
    // An absent child still takes up a place as "-", so the children after it keep their
    // positions.
    if (!n)
    {
      out += " -";
      return;
    }
    // The wrapper vanishes and its operand is printed in its place. Nested parentheses unwrap one
    // level per call, so ((x)) prints the same as x.
    if (normalized && n->op() == TO_PAREN)
    {
      node(static_cast<UnExpr *>(n)->argument());
      return;
    }
    // Literals print as a bare value with no brackets or operator name; body() supplies the
    // leading space.
    if (n->op() == TO_LITERAL)
    {
      body(n);
      return;
    }
    out += " (";
    out += treeopName(n->op());
    body(n);
    out += ')';
  }

private:
  void text(const char *s)
  {
    out += ' ';
    out += s ? s : "<null>";
  }
  // Needs a non-null, zero-terminated string, unlike text(), which accepts null.
  void quoted(const char *s) { quoted(s, strlen(s)); }
  // Takes an explicit length so that a string literal with embedded zero bytes is printed in full.
  // Quotes and backslashes get a backslash in front, so a"b becomes "a\"b", and newlines are
  // escaped to keep the dump on one line.
  void quoted(const char *s, size_t len)
  {
    out += " \"";
    for (const char *e = s + len; s < e; s++)
    {
      if (*s == '"' || *s == '\\')
        out += '\\';
      if (*s == '\n')
        out += "\\n";
      else if (*s == 0)
        out += "\\x00";
      else
        out += *s;
    }
    out += '"';
  }
  void num(long long v) { out += ' ' + std::to_string(v); }
  void flag(bool on, const char *name)
  {
    if (on)
      text(name);
  }
  // A mask with all bits set is left out, so it adds nothing to the dump. Any other value is shown
  // in hex: 0x11 gives " :0x11".
  void mask(uint32_t m)
  {
    if (m != ~0u)
    {
      char b[32];
      snprintf(b, sizeof(b), " :0x%x", m);
      out += b;
    }
  }

  // Casts rely on op() matching the node's real class, as static_cast does no check. Attributes
  // are generally written before children.
  void body(Node *n)
  {
    switch (n->op())
    {
      case TO_BLOCK:
        // Only empty statements directly inside a block are skipped. One that is the whole body of
        // a loop or a branch is still printed.
        for (Statement *s : static_cast<Block *>(n)->statements())
          if (!normalized || s->op() != TO_EMPTY)
            node(s);
        return;
      case TO_IF: {
        IfStatement *s = static_cast<IfStatement *>(n);
        node(s->condition());
        node(s->thenBranch());
        // Without an else branch nothing is written, not even "-", so the node has two children
        // instead of three.
        if (s->elseBranch())
          node(s->elseBranch());
        return;
      }
      case TO_WHILE: {
        WhileStatement *s = static_cast<WhileStatement *>(n);
        node(s->condition());
        node(s->body());
        return;
      }
      case TO_DOWHILE: {
        DoWhileStatement *s = static_cast<DoWhileStatement *>(n);
        node(s->body());
        node(s->condition());
        return;
      }
      case TO_FOR: {
        ForStatement *s = static_cast<ForStatement *>(n);
        // The three header parts are passed on even when null, so a loop lacking all of them
        // prints "- - -" before its body.
        node(s->initializer());
        node(s->condition());
        node(s->modifier());
        node(s->body());
        return;
      }
      case TO_FOREACH: {
        ForeachStatement *s = static_cast<ForeachStatement *>(n);
        node(s->idx());
        node(s->val());
        node(s->container());
        node(s->body());
        return;
      }
      case TO_SWITCH: {
        SwitchStatement *s = static_cast<SwitchStatement *>(n);
        node(s->expression());
        for (SwitchCase &c : s->cases())
        {
          out += " (CASE";
          node(c.val);
          node(c.stmt);
          out += ')';
        }
        // The default branch is written after all the cases, and only when it has a statement.
        if (s->defaultCase().stmt)
        {
          out += " (DEFAULT";
          node(s->defaultCase().stmt);
          out += ')';
        }
        return;
      }
      case TO_RETURN:
        flag(static_cast<ReturnStatement *>(n)->isLambdaReturn(), "lambda");
        // The argument is printed by the shared code below, which views the node as a
        // TerminateStatement.
        [[fallthrough]];
      case TO_YIELD:
      case TO_THROW:
        if (Expr *a = static_cast<TerminateStatement *>(n)->argument())
          node(a);
        return;
      case TO_TRY: {
        TryStatement *s = static_cast<TryStatement *>(n);
        node(s->tryStatement());
        for (CatchClause &c : s->catches())
        {
          out += " (CATCH";
          // The type is optional and comes first, so a clause shows either one word, the variable,
          // or two, the type and then the variable.
          if (c.exceptionType)
            text(c.exceptionType->name());
          text(c.exceptionId->name());
          node(c.catchStatement);
          out += ')';
        }
        return;
      }
      case TO_EXPR_STMT: node(static_cast<ExprStatement *>(n)->expression()); return;
      case TO_DIRECTIVE: {
        DirectiveStatement *d = static_cast<DirectiveStatement *>(n);
        text(d->directiveName);
        flag(d->isDefault, "default");
        return;
      }
      case TO_IMPORT: {
        ImportStatement *s = static_cast<ImportStatement *>(n);
        quoted(s->moduleName);
        if (s->moduleAlias)
          text(s->moduleAlias);
        // A slot x with alias y prints as "x as y"; without an alias it is just "x".
        for (const ImportSlot &sl : s->slots)
        {
          text(sl.name);
          if (sl.alias)
          {
            out += " as";
            text(sl.alias);
          }
        }
        return;
      }
      case TO_ID: text(static_cast<Id *>(n)->name()); return;
      case TO_COMMA:
        for (Expr *e : static_cast<CommaExpr *>(n)->expressions())
          node(e);
        return;
      case TO_CODE_BLOCK_EXPR: node(static_cast<CodeBlockExpr *>(n)->block()); return;
      case TO_LITERAL: {
        LiteralExpr *l = static_cast<LiteralExpr *>(n);
        switch (l->kind())
        {
          case LK_STRING: quoted(l->asString(), l->stringLength()); return;
          case LK_INT: num(l->asInteger()); return;
          case LK_FLOAT: {
            char b[64];
            // Nine significant digits are enough to tell any two 32-bit floats apart. The trailing
            // f separates a float from an integer: 1.0 prints as 1f, the integer as 1.
            snprintf(b, sizeof(b), " %.9gf", double(l->asFloat()));
            out += b;
            return;
          }
          case LK_BOOL: text(l->asBool() ? "true" : "false"); return;
          case LK_NULL: text("null"); return;
        }
        return;
      }
      case TO_ROOT_TABLE_ACCESS: return;
      case TO_INC: {
        IncExpr *e = static_cast<IncExpr *>(n);
        text(e->isPostfix() ? "post" : "pre");
        num(e->diff());
        node(e->argument());
        return;
      }
      case TO_ARRAY:
        for (Expr *e : static_cast<ArrayExpr *>(n)->initializers())
          node(e);
        return;
      case TO_CLASS: {
        ClassExpr *c = static_cast<ClassExpr *>(n);
        if (c->classBase())
        {
          out += " base";
          node(c->classBase());
        }
      }
        // A class prints its members exactly as a table does, which requires ClassExpr to derive
        // from TableExpr.
        [[fallthrough]];
      case TO_TABLE:
        for (TableMember &m : static_cast<TableExpr *>(n)->members())
        {
          out += " (MEMBER";
          // Flags appear as a decimal number before the key, and only when non-zero.
          if (m.memberFlags)
            num(m.memberFlags);
          node(m.key);
          node(m.value);
          out += ')';
        }
        return;
      case TO_FUNCTION: {
        FunctionExpr *f = static_cast<FunctionExpr *>(n);
        // Names starting with "(" all become one fixed text in normalized mode, so functions
        // differing only in such a name dump alike.
        text(normalized && f->name()[0] == '(' ? "(anonymous)" : f->name());
        flag(f->isLambda, "lambda");
        flag(f->isVararg, "vararg");
        flag(f->isPure, "pure");
        flag(f->isNodiscard, "nodiscard");
        flag(f->isAsync, "async");
        mask(f->returnTypeMask);
        // Parameters get their own brackets so that they can't run into the body that follows.
        out += " (PARAMS";
        for (ParamDecl *p : f->parameters())
          node(p);
        out += ')';
        node(f->body());
        return;
      }
      case TO_GETFIELD: {
        GetFieldExpr *e = static_cast<GetFieldExpr *>(n);
        text(e->fieldName());
        flag(e->isNullable(), "nullable");
        flag(e->isBuiltin(), "builtin");
        node(e->receiver());
        return;
      }
      case TO_SETFIELD: {
        SetFieldExpr *e = static_cast<SetFieldExpr *>(n);
        text(e->fieldName());
        node(e->receiver());
        node(e->value());
        return;
      }
      case TO_GETSLOT: {
        GetSlotExpr *e = static_cast<GetSlotExpr *>(n);
        flag(e->isNullable(), "nullable");
        node(e->receiver());
        node(e->key());
        return;
      }
      case TO_SETSLOT: {
        SetSlotExpr *e = static_cast<SetSlotExpr *>(n);
        node(e->receiver());
        node(e->key());
        node(e->value());
        return;
      }
      case TO_CALL: {
        CallExpr *e = static_cast<CallExpr *>(n);
        flag(e->isNullable(), "nullable");
        node(e->callee());
        for (Expr *a : e->arguments())
          node(a);
        return;
      }
      case TO_TERNARY: {
        TerExpr *e = static_cast<TerExpr *>(n);
        node(e->condition());
        node(e->trueExpr());
        node(e->falseExpr());
        return;
      }
      case TO_VAR: {
        VarDecl *d = static_cast<VarDecl *>(n);
        text(d->name());
        // The word marks a variable that can't be reassigned; an assignable one gets no mark.
        flag(!d->isAssignable(), "let");
        flag(d->isDestructured(), "destructured");
        mask(d->typeMask());
        if (d->initializer())
          node(d->initializer());
        return;
      }
      case TO_PARAM: {
        ParamDecl *d = static_cast<ParamDecl *>(n);
        text(d->name());
        flag(d->isVararg(), "vararg");
        mask(d->typeMask());
        if (d->defaultValue())
          node(d->defaultValue());
        if (d->destructuring)
          node(d->destructuring);
        return;
      }
      case TO_CONST: {
        ConstDecl *d = static_cast<ConstDecl *>(n);
        text(d->name());
        flag(d->isGlobal(), "global");
        node(d->value());
        return;
      }
      case TO_DECL_GROUP:
        for (VarDecl *d : static_cast<DeclGroup *>(n)->declarations())
          node(d);
        return;
      case TO_DESTRUCTURE: {
        DestructuringDecl *d = static_cast<DestructuringDecl *>(n);
        text(d->type() == DT_TABLE ? "table" : "array");
        for (VarDecl *v : d->declarations())
          node(v);
        node(d->initExpression());
        return;
      }
      case TO_ENUM: {
        EnumDecl *d = static_cast<EnumDecl *>(n);
        text(d->name());
        flag(d->isGlobal(), "global");
        for (EnumConst &c : d->constants())
        {
          text(c.id);
          node(c.val);
        }
        return;
      }
      default:
        // Operators without a case of their own are handled by operand count. One that matches
        // neither group prints its name alone.
        if (BinExpr::matches(n->op()))
        {
          node(static_cast<BinExpr *>(n)->lhs());
          node(static_cast<BinExpr *>(n)->rhs());
        }
        else if (UnExpr::matches(n->op()))
          node(static_cast<UnExpr *>(n)->argument());
        return;
    }
  }
};
} // namespace

std::string dumpAst(Node *n, bool normalized)
{
  Dumper d;
  d.normalized = normalized;
  d.node(n);
  // Drops the leading space of the first item. The empty check matters because substr(1) on an
  // empty string throws std::out_of_range.
  return d.out.empty() ? d.out : d.out.substr(1);
}

} // namespace SQCompilation
