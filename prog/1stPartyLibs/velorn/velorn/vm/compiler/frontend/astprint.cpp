/*
 * Turns a syntax tree back into source text by walking it recursively and appending to one output
 * string. Statements go through statement and stmtBody, expressions through expr, and an
 * expression in operator position goes through operand, which adds parentheses. Because text is
 * only ever appended, the order of the calls is the order of the output. Indentation is handed
 * down as a level count by the statement methods; expr has none, so bodies nested in an expression
 * start again at level 1, which affects layout only.
 */
#include "astprint.h"
#include "sqtypeparser.h"

#include <stdio.h>
#include <string.h>

namespace SQCompilation
{

namespace
{
// The word operators carry a trailing space so that they cannot merge with an operand such as an
// identifier: typeof x, not typeofx. Symbols need none, because operand puts parentheses around a
// nested operator.
const char *unaryText(TreeOp op)
{
  switch (op)
  {
    case TO_NOT: return "!";
    case TO_BNOT: return "~";
    case TO_NEG: return "-";
    case TO_TYPEOF: return "typeof ";
    case TO_INLINE_CONST: return "const ";
    case TO_SPREAD: return "...";
    case TO_RESUME: return "resume ";
    case TO_AWAIT: return "await ";
    case TO_CLONE: return "clone ";
    case TO_DELETE: return "delete ";
    default: return "";
  }
}

// Holds the text of one print run. The methods return nothing and report nothing; they append to
// out, so each one relies on its caller having written whatever comes before.
class Printer
{
public:
  std::string out;

  // The indent counts levels of two spaces, so level 3 gives six spaces. The leading spaces and
  // the closing semicolon are added only here, which lets stmtBody write the bare statement.
  void statement(Node *n, int indent)
  {
    out.append(size_t(indent) * 2, ' ');
    stmtBody(n, indent);
    // every statement is closed, so that a following one cannot continue it
    // (an empty statement after a brace is the only trace this leaves)
    out += ";\n";
  }

  // Writes the expression without outer parentheses. That suits places already bounded by
  // brackets, commas or a keyword; where a neighbouring operator could capture part of the
  // expression, the caller has to use operand instead.
  void expr(Node *n)
  {
    switch (n->op())
    {
      case TO_ID: out += static_cast<Id *>(n)->name(); return;
      case TO_LITERAL: literal(static_cast<LiteralExpr *>(n)); return;
      case TO_COMMA: list(static_cast<CommaExpr *>(n)->expressions()); return;
      case TO_PAREN:
        out += '(';
        expr(static_cast<UnExpr *>(n)->argument());
        out += ')';
        return;
      case TO_CODE_BLOCK_EXPR:
        out += "$${\n";
        blockBody(static_cast<CodeBlockExpr *>(n)->block(), 1);
        out += "}";
        return;
      case TO_ROOT_TABLE_ACCESS: out += "::"; return;
      case TO_INC: {
        IncExpr *e = static_cast<IncExpr *>(n);
        // The sign of diff picks the operator and isPostfix picks the side, so a postfix step of
        // -1 on x gives x-- and a prefix step of +1 gives ++x.
        const char *op = e->diff() > 0 ? "++" : "--";
        if (!e->isPostfix())
          out += op;
        operand(e->argument());
        if (e->isPostfix())
          out += op;
        return;
      }
      case TO_ARRAY:
        out += '[';
        list(static_cast<ArrayExpr *>(n)->initializers());
        out += ']';
        return;
      case TO_TABLE:
      case TO_CLASS: table(static_cast<TableExpr *>(n)); return;
      case TO_FUNCTION: function(static_cast<FunctionExpr *>(n), true); return;
      case TO_GETFIELD: {
        GetFieldExpr *e = static_cast<GetFieldExpr *>(n);
        // The root table prints as :: and that already joins it to the field, so no dot follows:
        // ::foo. Any other receiver gets one of four joiners, from a plain dot up to ?.$ for a
        // nullable builtin access.
        bool root = e->receiver()->op() == TO_ROOT_TABLE_ACCESS;
        operand(e->receiver());
        if (!root)
          out += e->isBuiltin() ? (e->isNullable() ? "?.$" : ".$") : (e->isNullable() ? "?." : ".");
        out += e->fieldName();
        return;
      }
      case TO_GETSLOT: {
        GetSlotExpr *e = static_cast<GetSlotExpr *>(n);
        operand(e->receiver());
        out += e->isNullable() ? "?[" : "[";
        expr(e->key());
        out += ']';
        return;
      }
      case TO_CALL: {
        CallExpr *e = static_cast<CallExpr *>(n);
        operand(e->callee());
        out += e->isNullable() ? "?(" : "(";
        list(e->arguments());
        out += ')';
        return;
      }
      case TO_TERNARY: {
        TerExpr *e = static_cast<TerExpr *>(n);
        // All three parts go through operand, so a nested ternary stays attached to its own
        // branch: a ? (b ? c : d) : e.
        operand(e->condition());
        out += " ? ";
        operand(e->trueExpr());
        out += " : ";
        operand(e->falseExpr());
        return;
      }
      default:
        if (BinExpr::matches(n->op()))
        {
          BinExpr *e = static_cast<BinExpr *>(n);
          operand(e->lhs());
          out += ' ';
          // The two word operators are spelled out here, and the other binary operators take their
          // text from treeopToStr.
          out += n->op() == TO_IN ? "in" : n->op() == TO_INSTANCEOF ? "instanceof" : treeopToStr(n->op());
          out += ' ';
          operand(e->rhs());
        }
        else if (UnExpr::matches(n->op()))
        {
          out += unaryText(n->op());
          operand(static_cast<UnExpr *>(n)->argument());
        }
        return;
    }
  }

private:
  // Operator operands go in parentheses so that no precedence is needed.
  void operand(Expr *e)
  {
    // Sums, ternaries, prefix operators and increments are wrapped, so a product inside a sum
    // prints as a + (b * c). TO_PAREN is left out because it writes its own pair. Numbers are
    // wrapped too: negating the literal -5 must give -(-5), since --5 would read as a decrement,
    // and a field access on 1 must not read as the start of a float.
    bool wrap = BinExpr::matches(e->op()) || e->op() == TO_TERNARY ||
                (UnExpr::matches(e->op()) && e->op() != TO_PAREN) || e->op() == TO_INC ||
                (e->op() == TO_LITERAL && static_cast<LiteralExpr *>(e)->kind() != LK_STRING &&
                  static_cast<LiteralExpr *>(e)->kind() != LK_NULL && static_cast<LiteralExpr *>(e)->kind() != LK_BOOL);
    if (wrap)
      out += '(';
    expr(e);
    if (wrap)
      out += ')';
  }

  void list(ArenaList<Expr *> &l)
  {
    for (uint32_t i = 0; i < l.size(); i++)
    {
      if (i)
        out += ", ";
      expr(l[i]);
    }
  }

  void literal(LiteralExpr *l)
  {
    char b[64];
    switch (l->kind())
    {
      case LK_STRING:
        out += '"';
        // The loop runs on the stored length and not up to a terminator, so a zero byte inside the
        // string is kept and comes out as \x00.
        for (size_t i = 0; i < l->stringLength(); i++)
        {
          // The unsigned type matters for bytes from 128 up. As negative chars they would pass the
          // test for values below 32 and be escaped; this way UTF-8 text is copied unchanged.
          unsigned char c = (unsigned char)l->asString()[i];
          if (c == '"' || c == '\\')
            (out += '\\') += char(c);
          else if (c == '\n')
            out += "\\n";
          else if (c < 32 || c == 127)
          {
            // Always two hex digits, so a tab becomes \x09.
            snprintf(b, sizeof(b), "\\x%02x", c);
            out += b;
          }
          else
            out += char(c);
        }
        out += '"';
        return;
      case LK_INT: out += std::to_string(l->asInteger()); return;
      case LK_FLOAT:
        // Nine significant digits are enough to tell any two 32-bit floats apart, so such a value
        // reads back exactly.
        snprintf(b, sizeof(b), "%.9g", double(l->asFloat()));
        out += b;
        // A whole number such as 2.0 is formatted as 2 and would read back as an integer, so it
        // becomes 2.0 again. Text with an exponent, such as 1e+20, already reads as a float.
        if (!strpbrk(b, ".e"))
          out += ".0";
        return;
      case LK_BOOL: out += l->asBool() ? "true" : "false"; return;
      case LK_NULL: out += "null"; return;
    }
  }

  void typeAnnotation(uint32_t mask)
  {
    // A mask with all bits set allows every type, which is the same as having no annotation, so
    // nothing is printed.
    if (mask == ~0u)
      return;
    char b[160];
    sq_stringify_type_mask(b, sizeof(b), mask);
    out += ": ";
    out += b;
  }

  void params(FunctionExpr *f)
  {
    out += '(';
    uint32_t i = 0;
    for (ParamDecl *p : f->parameters())
    {
      if (i++)
        out += ", ";
      // A vararg is written as dots without its name, and a destructured parameter as its pattern,
      // since neither has a plain name to show.
      if (p->isVararg())
        out += "...";
      else if (p->destructuring)
        pattern(p->destructuring);
      else
        out += p->name();
      // The members of a pattern print their own types, so the parameter's mask is left out for a
      // destructured parameter.
      if (!p->destructuring)
        typeAnnotation(p->typeMask());
      if (p->defaultValue())
      {
        out += " = ";
        expr(p->defaultValue());
      }
    }
    out += ')';
    typeAnnotation(f->returnTypeMask);
  }

  void attributes(FunctionExpr *f)
  {
    // Both flags share one bracket pair. The trailing space is part of the text, so a function
    // without attributes leaves no gap before its name.
    if (f->isPure || f->isNodiscard)
      out += f->isPure && f->isNodiscard ? "[pure, nodiscard] " : f->isPure ? "[pure] " : "[nodiscard] ";
  }

  void function(FunctionExpr *f, bool withName)
  {
    if (f->isAsync)
      out += "async ";
    out += f->isLambda ? "@" : "function";
    out += ' ';
    attributes(f);
    // A name that starts with a parenthesis is not an identifier and could not be parsed back, so
    // the function is printed without a name.
    if (withName && f->name()[0] != '(')
      out += f->name();
    params(f);
    functionBody(f);
  }

  void functionBody(FunctionExpr *f)
  {
    // A lambda keeps its single expression as a return statement at the start of its body block.
    // Only the argument is printed, as in @ (x) x + 1, so the block must not be empty and that
    // return must have an argument.
    if (f->isLambda)
    {
      out += ' ';
      expr(static_cast<ReturnStatement *>(f->body()->statements()[0])->argument());
      return;
    }
    out += " {\n";
    blockBody(f->body(), 1);
    out += '}';
  }

  void pattern(DestructuringDecl *d)
  {
    // Writes only the pattern, for example {a = 1, b} for a table or [a, b] otherwise. What is
    // being destructured is left to the caller, because parameters and foreach values have no
    // initializer text of their own here.
    out += d->type() == DT_TABLE ? "{" : "[";
    uint32_t i = 0;
    for (VarDecl *v : d->declarations())
    {
      if (i++)
        out += ", ";
      out += v->name();
      typeAnnotation(v->typeMask());
      if (v->initializer())
      {
        out += " = ";
        expr(v->initializer());
      }
    }
    out += d->type() == DT_TABLE ? "}" : "]";
  }

  void table(TableExpr *t)
  {
    // Tables and classes share the member loop. The cast to ClassExpr below is valid only when
    // this flag is set.
    bool isClass = t->op() == TO_CLASS;
    if (isClass)
    {
      out += "class ";
      if (Expr *b = static_cast<ClassExpr *>(t)->classBase())
      {
        // The parentheses keep the base expression apart from the brace that opens the class body.
        out += '(';
        expr(b);
        out += ") ";
      }
    }
    out += "{\n";
    if (t->docstring)
      docstring(t->docstring);
    for (TableMember &m : t->members())
    {
      if (m.memberFlags & TMF_STATIC)
        out += "static ";
      // A member without a key is just its value, and this test must come first because the later
      // branches read the key.
      if (!m.key)
        expr(m.value);
      else if (m.value->op() == TO_FUNCTION && m.key->op() == TO_LITERAL && !(m.memberFlags & TMF_JSON_KEY) &&
               static_cast<FunctionExpr *>(m.value)->isLambda == false)
      {
        FunctionExpr *f = static_cast<FunctionExpr *>(m.value);
        // A constructor is written without the function keyword. The missing nameId tells it apart
        // from an ordinary function that happens to be called constructor.
        if (!f->nameId() && strcmp(f->name(), "constructor") == 0)
        {
          out += "constructor";
          params(f);
          functionBody(f);
        }
        else
          function(f, true);
      }
      else if (m.memberFlags & TMF_COMPUTED_KEY)
      {
        out += '[';
        expr(m.key);
        out += "] = ";
        expr(m.value);
      }
      else if (m.memberFlags & TMF_JSON_KEY)
      {
        expr(m.key);
        out += ": ";
        expr(m.value);
      }
      else
      {
        // The key is printed bare, as an identifier, so it must be a string literal at this point;
        // computed and JSON keys were handled above.
        out += static_cast<LiteralExpr *>(m.key)->asString();
        out += " = ";
        expr(m.value);
      }
      out += isClass ? ";\n" : ",\n";
    }
    out += '}';
  }

  void docstring(const char *d)
  {
    // Uses a verbatim string, in which only the quote needs care and is doubled. The text say "hi"
    // becomes @@"say ""hi""" and line breaks are copied as they are.
    out += "@@\"";
    for (; *d; d++)
      out += *d == '"' ? std::string("\"\"") : std::string(1, *d);
    out += "\"\n";
  }

  void blockBody(Block *b, int indent)
  {
    for (Statement *s : b->statements())
      statement(s, indent);
  }

  void braced(Statement *s, int indent)
  {
    // Braces are added around a single statement too, so an else can never attach to an inner if.
    // A block gives up its own braces here, which avoids a doubled pair.
    out += "{\n";
    if (s->op() == TO_BLOCK)
      blockBody(static_cast<Block *>(s), indent + 1);
    else
      statement(s, indent + 1);
    out.append(size_t(indent) * 2, ' ');
    out += '}';
  }

  void varDecl(VarDecl *v)
  {
    Expr *init = v->initializer();
    // A function bound to a variable with the same name id is printed as a declaration, function
    // f() {}, with local in front if the variable is assignable. A lambda has no such form and
    // prints as let f = @ () 1.
    if (init && init->op() == TO_FUNCTION && static_cast<FunctionExpr *>(init)->nameId() == v->nameId() &&
        !static_cast<FunctionExpr *>(init)->isLambda)
    {
      if (v->isAssignable())
        out += "local ";
      function(static_cast<FunctionExpr *>(init), true);
      return;
    }
    out += v->isAssignable() ? "local " : "let ";
    out += v->name();
    typeAnnotation(v->typeMask());
    if (init)
    {
      out += " = ";
      expr(init);
    }
  }

  void stmtBody(Node *n, int indent)
  {
    // Writes neither the leading indentation nor the closing semicolon, since both belong to
    // statement. The indent is used for inner lines and for the closing brace.
    switch (n->op())
    {
      case TO_BLOCK: braced(static_cast<Block *>(n), indent); return;
      case TO_IF: {
        IfStatement *s = static_cast<IfStatement *>(n);
        out += "if (";
        expr(s->condition());
        out += ") ";
        braced(s->thenBranch(), indent);
        if (s->elseBranch())
        {
          out += " else ";
          braced(s->elseBranch(), indent);
        }
        return;
      }
      case TO_WHILE: {
        WhileStatement *s = static_cast<WhileStatement *>(n);
        out += "while (";
        expr(s->condition());
        out += ") ";
        braced(s->body(), indent);
        return;
      }
      case TO_DOWHILE: {
        DoWhileStatement *s = static_cast<DoWhileStatement *>(n);
        out += "do ";
        braced(s->body(), indent);
        out += " while (";
        expr(s->condition());
        out += ')';
        return;
      }
      case TO_FOR: {
        ForStatement *s = static_cast<ForStatement *>(n);
        out += "for (";
        // The initializer can be a declaration, a group or an expression, and none of the three
        // writes a semicolon. Both separators are written even when the clauses are empty, giving
        // for (; ; ).
        if (Node *i = s->initializer())
        {
          if (i->op() == TO_VAR)
            varDecl(static_cast<VarDecl *>(i));
          else if (i->op() == TO_DECL_GROUP)
            group(static_cast<DeclGroup *>(i));
          else
            expr(i);
        }
        out += "; ";
        if (s->condition())
          expr(s->condition());
        out += "; ";
        if (s->modifier())
          expr(s->modifier());
        out += ") ";
        braced(s->body(), indent);
        return;
      }
      case TO_FOREACH: {
        ForeachStatement *s = static_cast<ForeachStatement *>(n);
        out += "foreach (";
        if (s->idx())
          (out += s->idx()->name()) += ", ";
        Statement *body = s->body();
        Block *b = body->op() == TO_BLOCK ? static_cast<Block *>(body) : nullptr;
        // a value pattern was parsed into a synthetic value and a leading destructuring
        if (strncmp(s->val()->name(), "@FE_VAL", 7) == 0 && b && b->statements().size() == 2 &&
            b->statements()[0]->op() == TO_DESTRUCTURE)
        {
          // Only the pattern goes in the header and the second statement becomes the body, so
          // parsing builds the same wrapper again. Otherwise the synthetic name, which begins with
          // @, would end up in the source.
          pattern(static_cast<DestructuringDecl *>(b->statements()[0]));
          body = b->statements()[1];
        }
        else
          out += s->val()->name();
        out += " in ";
        expr(s->container());
        out += ") ";
        braced(body, indent);
        return;
      }
      case TO_SWITCH: {
        SwitchStatement *s = static_cast<SwitchStatement *>(n);
        out += "switch (";
        expr(s->expression());
        out += ") {\n";
        for (SwitchCase &c : s->cases())
        {
          out.append(size_t(indent) * 2, ' ');
          out += "case ";
          expr(c.val);
          out += ":\n";
          // The statement of a case must be a block. It is printed without braces, one level
          // deeper than its label.
          blockBody(static_cast<Block *>(c.stmt), indent + 1);
        }
        if (s->defaultCase().stmt)
        {
          out.append(size_t(indent) * 2, ' ');
          out += "default:\n";
          blockBody(static_cast<Block *>(s->defaultCase().stmt), indent + 1);
        }
        out.append(size_t(indent) * 2, ' ');
        out += '}';
        return;
      }
      case TO_RETURN:
      case TO_YIELD:
      case TO_THROW: {
        out += n->op() == TO_RETURN ? "return" : n->op() == TO_YIELD ? "yield" : "throw";
        if (Expr *a = static_cast<TerminateStatement *>(n)->argument())
        {
          out += ' ';
          expr(a);
        }
        return;
      }
      case TO_TRY: {
        TryStatement *s = static_cast<TryStatement *>(n);
        out += "try ";
        braced(s->tryStatement(), indent);
        for (CatchClause &c : s->catches())
        {
          out += " catch (";
          if (c.exceptionType)
            (out += c.exceptionType->name()) += ' ';
          out += c.exceptionId->name();
          out += ") ";
          braced(c.catchStatement, indent);
        }
        return;
      }
      case TO_BREAK: out += "break"; return;
      case TO_CONTINUE: out += "continue"; return;
      case TO_EXPR_STMT: expr(static_cast<ExprStatement *>(n)->expression()); return;
      case TO_EMPTY: out += ';'; return;
      case TO_DIRECTIVE: {
        DirectiveStatement *d = static_cast<DirectiveStatement *>(n);
        out += d->isDefault ? "#default:" : "#";
        out += d->directiveName;
        return;
      }
      case TO_IMPORT: {
        ImportStatement *s = static_cast<ImportStatement *>(n);
        // An empty slot list means that the whole module is imported, as in import "m" as x. With
        // slots the form is from "m" import a, b as c.
        if (s->slots.empty())
        {
          out += "import \"";
          (out += s->moduleName) += '"';
          if (s->moduleAlias)
            (out += " as ") += s->moduleAlias;
          return;
        }
        out += "from \"";
        (out += s->moduleName) += "\" import ";
        uint32_t i = 0;
        for (const ImportSlot &sl : s->slots)
        {
          if (i++)
            out += ", ";
          out += sl.name;
          if (sl.alias)
            (out += " as ") += sl.alias;
        }
        return;
      }
      case TO_VAR: varDecl(static_cast<VarDecl *>(n)); return;
      case TO_DECL_GROUP: group(static_cast<DeclGroup *>(n)); return;
      case TO_DESTRUCTURE: {
        DestructuringDecl *d = static_cast<DestructuringDecl *>(n);
        // The members carry the keyword's assignability.
        bool local = !d->declarations().empty() && d->declarations()[0]->isAssignable();
        out += local ? "local " : "let ";
        pattern(d);
        out += " = ";
        expr(d->initExpression());
        return;
      }
      case TO_CONST: {
        ConstDecl *d = static_cast<ConstDecl *>(n);
        if (d->isGlobal())
          out += "global ";
        Expr *v = d->value();
        // For a function the name comes from the function itself, which gives const function f()
        // {} and no separate name or equals sign.
        if (v->op() == TO_INLINE_CONST && static_cast<UnExpr *>(v)->argument()->op() == TO_FUNCTION)
        {
          out += "const ";
          function(static_cast<FunctionExpr *>(static_cast<UnExpr *>(v)->argument()), true);
          return;
        }
        out += "const ";
        out += d->name();
        out += " = ";
        expr(v);
        return;
      }
      case TO_ENUM: {
        EnumDecl *d = static_cast<EnumDecl *>(n);
        if (d->isGlobal())
          out += "global ";
        (out += "enum ") += d->name();
        out += " {\n";
        // Each constant is written with its value, so the result does not depend on the order or
        // on implicit numbering.
        for (EnumConst &c : d->constants())
        {
          out.append(size_t(indent + 1) * 2, ' ');
          (out += c.id) += " = ";
          literal(c.val);
          out += ",\n";
        }
        out.append(size_t(indent) * 2, ' ');
        out += '}';
        return;
      }
      default: expr(n); return;
    }
  }

  void group(DeclGroup *g)
  {
    uint32_t i = 0;
    for (VarDecl *v : g->declarations())
    {
      // Only the first variable goes through varDecl, which writes the keyword; the others follow
      // after commas, as in local a = 1, b = 2. The group must therefore agree on let or local.
      if (i++)
      {
        out += ", ";
        out += v->name();
        typeAnnotation(v->typeMask());
        if (v->initializer())
        {
          out += " = ";
          expr(v->initializer());
        }
      }
      else
        varDecl(v);
    }
  }
};
} // namespace

std::string printAst(Node *n)
{
  Printer p;
  // A root block is the script itself, so its statements are printed at level 0 without braces,
  // while any other block keeps them. A lone expression gets no semicolon or line break, and
  // anything else is closed like a statement.
  if (n->op() == TO_BLOCK && static_cast<Block *>(n)->isRoot())
    for (Statement *s : static_cast<Block *>(n)->statements())
      p.statement(s, 0);
  else if (n->isExpression())
    p.expr(n);
  else
    p.statement(n, 0);
  return p.out;
}

} // namespace SQCompilation
