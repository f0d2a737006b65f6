// Rewrites a user script so that the engine can enforce the runtime limits JavaScriptCore lacks:
// loop iterations per function invocation and nested calls. Evaluated after the parser (acorn) in an
// engine context of its own; defines `instrumentScript(script)`, which returns either
//   {prefix: P, text: T}    T replaces the script inside the runner's wrapper function, or
//   {syntaxError: message}  the parser's message when the script does not parse.
//
// Every name the rewrite adds starts with P, a prefix that occurs nowhere in the script text, so the
// script can neither name nor shadow them. The runner defines P + "L" (a limit was hit: record it, end
// the run) and P + "C" (an exception was caught: if it is a runtime-limit error, record it and end the
// run) as native functions on the global object. What is added:
//   - loops: each iteration starts with `if(++Pn>LIMIT)PL(0);`, Pn a local of the enclosing function
//     (so the count is per invocation, over all its loops);
//   - plain functions: `if(++Pd>DEPTH)PL(1);` on entry and `Pd--` in a `finally` around the body, Pd a
//     local of the wrapper (generators and async functions suspend, so they are not counted; the
//     engine's own stack bound still ends recursion through them);
//   - every function body, and every `catch` and `finally`, first hands the exception to PC, so that no
//     script code can swallow a runtime-limit error.
// Wrapping a body in `try` would make its top-level function declarations block-scoped, so they are
// moved in front of the `try` (they are hoisted anyway). Inserted text holds no line break: positions in
// engine messages keep counting the script's own lines.
(function (global) {
  "use strict";
  var LOOP_LIMIT = 1000000;
  var DEPTH_LIMIT = 512;
  var HEAD = "(function () {\n";
  var TAIL = "\n})();";

  function pickPrefix(text) {
    var prefix = "__kv";
    for (var i = 1; text.indexOf(prefix) !== -1; i++) prefix = "__kv" + i;
    return prefix;
  }

  function isNode(value) { return value !== null && typeof value === "object" && typeof value.type === "string"; }

  function isFunction(node) {
    return node.type === "FunctionDeclaration" || node.type === "FunctionExpression" ||
        node.type === "ArrowFunctionExpression";
  }

  function rewrite(source, P) {
    // {pos, phase, seq, parts: [text | cut]}. At one position, closes of what opened earlier come first
    // (phase 0), then opens (1, outer first), then closes of what opened right there (2, inner first).
    var inserts = [];
    var cuts = [];     // {start, end}: ranges moved elsewhere
    var seq = 0;
    var names = { n: P + "n", d: P + "d", e: P + "e", L: P + "L", C: P + "C" };
    var check = names.C + "(" + names.e + ");throw " + names.e;

    function insert(pos, phase, parts) {
      var entry = { pos: pos, phase: phase, seq: seq++, parts: parts };
      inserts.push(entry);
      return entry;
    }
    function open(pos, text) { return insert(pos, 1, [text]); }
    function close(pos, text, openedAt) { return insert(pos, openedAt === pos ? 2 : 0, [text]); }

    // Skips spaces and comments from `pos`; returns the position of the next token.
    function skipBlank(pos) {
      for (;;) {
        var c = source.charCodeAt(pos);
        if (c === 47 && source.charCodeAt(pos + 1) === 47) {
          while (pos < source.length && !/[\n\r\u2028\u2029]/.test(source[pos])) pos++;
        } else if (c === 47 && source.charCodeAt(pos + 1) === 42) {
          pos = source.indexOf("*/", pos + 2) + 2;
        } else if (pos < source.length && /\s/.test(source[pos])) {
          pos++;
        } else {
          return pos;
        }
      }
    }

    var scope = null;  // {hasLoops}

    function visitChildren(node) {
      for (var key in node) {
        if (key === "type" || key === "start" || key === "end") continue;
        var value = node[key];
        if (Array.isArray(value)) {
          for (var i = 0; i < value.length; i++) if (isNode(value[i])) visit(value[i]);
        } else if (isNode(value)) {
          visit(value);
        }
      }
    }

    function withScope(fn) {
      var outer = scope;
      scope = { hasLoops: false };
      fn();
      var inner = scope;
      scope = outer;
      return inner;
    }

    // A statement list: the position after its directive prologue, and its top-level function
    // declarations (cut out, to be put in front of the inserted `try`).
    function prologue(statements, bodyStart, wrapper) {
      var pos = wrapper ? HEAD.length : bodyStart + 1;
      var lead = "";
      var i = 0;
      for (; i < statements.length && statements[i].directive !== undefined; i++) {
        pos = statements[i].end;
        lead = ";";
      }
      var moved = [];
      for (; i < statements.length; i++) {
        if (statements[i].type === "FunctionDeclaration") {
          var cut = { start: statements[i].start, end: statements[i].end };
          cuts.push(cut);
          moved.push(cut);
        }
      }
      return { pos: pos, lead: lead, moved: moved };
    }

    function visitFunction(node, wrapper) {
      var counted = !wrapper && !node.generator && !node.async;
      if (node.body.type !== "BlockStatement") {
        // An arrow with an expression body becomes one with a block body.
        var head = open(node.body.start, "");
        withScope(function () {
          for (var i = 0; i < node.params.length; i++) visit(node.params[i]);
          visit(node.body);
        });
        head.parts = ["{" + (counted ? "if(++" + names.d + ">" + DEPTH_LIMIT + ")" + names.L + "(1);" : "") +
                      "try{return "];
        close(node.body.end, "}catch(" + names.e + "){" + check + "}" +
              (counted ? "finally{" + names.d + "--}" : "") + "}", node.body.start);
        return;
      }
      var body = node.body;
      var pro = prologue(body.body, body.start, wrapper);
      var entry = open(pro.pos, "");
      var inner = withScope(function () {
        for (var i = 0; i < node.params.length; i++) visit(node.params[i]);
        visit(body);
      });
      var parts = [pro.lead];
      if (wrapper) parts.push("var " + names.d + "=0;");
      if (inner.hasLoops) parts.push("var " + names.n + "=0;");
      for (var i = 0; i < pro.moved.length; i++) parts.push(pro.moved[i]);
      if (counted) parts.push("if(++" + names.d + ">" + DEPTH_LIMIT + ")" + names.L + "(1);");
      parts.push("try{");
      entry.parts = parts;
      close(wrapper ? source.length - TAIL.length : body.end - 1,
            "}catch(" + names.e + "){" + check + "}" + (counted ? "finally{" + names.d + "--}" : ""), pro.pos);
    }

    function visitLoop(node) {
      if (scope) scope.hasLoops = true;
      var count = "if(++" + names.n + ">" + LOOP_LIMIT + ")" + names.L + "(0);";
      for (var key in node) {
        if (key === "body") continue;
        var value = node[key];
        if (isNode(value)) visit(value);
      }
      if (node.body.type === "BlockStatement") {
        open(node.body.start + 1, count);
        visit(node.body);
      } else {
        open(node.body.start, "{" + count);
        visit(node.body);
        close(node.body.end, "}", node.body.start);
      }
    }

    function visitTry(node) {
      if (node.finalizer && node.handler) open(node.start, "try{");
      visit(node.block);
      if (node.handler) visit(node.handler);
      if (node.finalizer) {
        close(node.handler ? node.handler.end : node.block.end,
              (node.handler ? "}" : "") + "catch(" + names.e + "){" + check + "}", node.handler ? node.start : -1);
        visit(node.finalizer);
      }
    }

    function visitCatch(node) {
      var bodyStart = node.body.start + 1;
      if (!node.param) {
        open(skipBlank(node.start + "catch".length), "(" + names.e + ")");
        open(bodyStart, names.C + "(" + names.e + ");");
      } else if (node.param.type === "Identifier") {
        open(bodyStart, names.C + "(" + node.param.name + ");");
      } else {
        // A destructuring parameter could run script code before the check; bind it afterwards.
        visit(node.param);
        var cut = { start: node.param.start, end: node.param.end };
        cuts.push(cut);
        open(node.param.start, names.e);
        insert(bodyStart, 1, [names.C + "(" + names.e + ");let ", cut, "=" + names.e + ";"]);
      }
      visit(node.body);
    }

    function visitStaticBlock(node) {
      var entry = open(skipBlank(node.start + "static".length) + 1, "");
      var inner = withScope(function () { visitChildren(node); });
      if (inner.hasLoops) entry.parts = ["var " + names.n + "=0;"];
    }

    function visit(node) {
      switch (node.type) {
        case "FunctionDeclaration":
        case "FunctionExpression":
        case "ArrowFunctionExpression":
          visitFunction(node, false);
          return;
        case "ForStatement":
        case "ForInStatement":
        case "ForOfStatement":
        case "WhileStatement":
        case "DoWhileStatement":
          visitLoop(node);
          return;
        case "TryStatement":
          visitTry(node);
          return;
        case "CatchClause":
          visitCatch(node);
          return;
        case "StaticBlock":
          visitStaticBlock(node);
          return;
        default:
          visitChildren(node);
      }
    }

    return { inserts: inserts, cuts: cuts, visitFunction: visitFunction };
  }

  function render(source, inserts, cuts, from, to, outer) {
    // The events of [from, to): inserts strictly inside (or at the ends, for the outermost range) and
    // the cuts not nested in another cut of the range.
    var events = [];
    var top = [];
    for (var i = 0; i < cuts.length; i++) {
      var c = cuts[i];
      if (c.start < from || c.end > to || (c.start === from && c.end === to)) continue;
      top.push(c);
    }
    top.sort(function (a, b) { return a.start - b.start || b.end - a.end; });
    var kept = [];
    for (i = 0; i < top.length; i++) {
      if (kept.length && top[i].start < kept[kept.length - 1].end) continue;
      kept.push(top[i]);
      events.push({ pos: top[i].start, rank: 1, phase: 0, seq: 0, cut: top[i] });
    }
    for (i = 0; i < inserts.length; i++) {
      var e = inserts[i];
      if (outer ? (e.pos < from || e.pos > to) : (e.pos <= from || e.pos >= to)) continue;
      var inside = false;
      for (var k = 0; k < kept.length; k++) {
        if (e.pos > kept[k].start && e.pos < kept[k].end) { inside = true; break; }
      }
      if (!inside) events.push({ pos: e.pos, rank: 0, phase: e.phase, seq: e.seq, insert: e });
    }
    events.sort(function (a, b) {
      return a.pos - b.pos || a.rank - b.rank || a.phase - b.phase || a.seq - b.seq;
    });
    var out = "";
    var pos = from;
    for (i = 0; i < events.length; i++) {
      var ev = events[i];
      out += source.slice(pos, ev.pos);
      pos = ev.pos;
      if (ev.cut) {
        pos = ev.cut.end;
        continue;
      }
      var parts = ev.insert.parts;
      for (k = 0; k < parts.length; k++) {
        var part = parts[k];
        out += typeof part === "string" ? part : render(source, inserts, cuts, part.start, part.end, false);
      }
    }
    return out + source.slice(pos, to);
  }

  global.instrumentScript = function (script) {
    var source = HEAD + script + TAIL;
    var ast;
    try {
      ast = acorn.parse(source, { ecmaVersion: "latest", sourceType: "script", preserveParens: true });
    } catch (e) {
      if (e instanceof SyntaxError) return { syntaxError: e.message };
      throw e;
    }
    var P = pickPrefix(script);
    var r = rewrite(source, P);
    var body = ast.body;
    var wrapped = body.length === 1 && body[0].type === "ExpressionStatement" &&
        body[0].expression.type === "CallExpression" &&
        body[0].expression.callee.type === "ParenthesizedExpression" &&
        body[0].expression.callee.expression.type === "FunctionExpression" && body[0].start === 0 &&
        body[0].end === source.length;
    // A script that closes the wrapper function itself would run outside every count.
    if (!wrapped) return { syntaxError: "the script closes the function it runs in" };
    r.visitFunction(body[0].expression.callee.expression, true);
    var text = render(source, r.inserts, r.cuts, 0, source.length, true);
    text = text.slice(HEAD.length, text.length - TAIL.length);
    return { prefix: P, text: text };
  };
})(this);
