/*
 * Supplies the JavaScript prelude that the runner evaluates ahead of a user script. The prelude
 * parses `__input` into closure state and exposes pm, bru, req, res, console and test objects that
 * read and edit that state. It records variable changes, console lines and test results, and
 * defines a non-writable `__finish` that serialises the request, those records and an optional
 * error to JSON. Request edits throw outside a pre-request script, response reads throw when there
 * is no response, and unsupported APIs throw an error naming themselves.
 */
#include "script/prelude.hpp"

namespace korvane::script {
namespace {

// Kept as one JavaScript text; the runner inserts it whole after the line that defines `__input`.
// Everything it records lives in the closure below, out of the user's reach; the built-ins it relies
// on for output are captured first, so a script that replaces them cannot change what is reported.
constexpr std::string_view kPrelude = R"js(var pm, bru, req, res, console, test, expect, require, setTimeout, setInterval;
(function (global) {
  "use strict";
  var stringify = JSON.stringify;
  var parseJson = JSON.parse;
  var defineProperty = Object.defineProperty;
  var objectKeys = Object.keys;
  var hasOwnProperty = Object.prototype.hasOwnProperty;
  var isArray = Array.isArray;
  var ErrorType = Error;
  var toText = String;
  // Hands a caught exception to the runner first: a runtime-limit error (loop iterations, call depth,
  // stack size) is thrown on, so not even the prelude's own catches turn it into a result.
  var checkLimit = typeof global.__kvC === "function" ? global.__kvC : function () {};

  var input = parseJson(__input);
  __input = undefined;
  // The response body comes as a string of its own (it is left empty in the document).
  if (input.response !== null && input.response !== undefined) input.response.body = global.__responseBody;
  delete global.__responseBody;

  var kind = input.kind;
  var requestName = input.requestName;
  var variables = input.variables;
  var request = input.request;
  var response = input.response;
  var changes = [];
  var logs = [];
  var tests = [];

  function append(list, item) { list[list.length] = item; }
  function own(object, key) { return hasOwnProperty.call(object, key); }
  // Defined rather than assigned, so names such as "__proto__" are stored like any other.
  function put(object, key, value) {
    defineProperty(object, key, { value: value, writable: true, enumerable: true, configurable: true });
  }
  function copyInto(target, source) {
    var keys = objectKeys(source);
    for (var i = 0; i < keys.length; i++) put(target, keys[i], source[keys[i]]);
    return target;
  }
  function fail(message) { throw new ErrorType(message); }

  // The text a value is stored as.
  function text(value) {
    if (value === undefined || value === null) return "";
    if (typeof value === "string") return value;
    if (typeof value === "object") {
      var json = stringify(value);
      return typeof json === "string" ? json : toText(value);
    }
    return toText(value);
  }
  // The text a value is shown as in a console line.
  function show(value) {
    if (value === undefined) return "undefined";
    if (value === null) return "null";
    if (typeof value === "string") return value;
    if (typeof value === "object") {
      try {
        var json = stringify(value);
        if (typeof json === "string") return json;
      } catch (e) {
        checkLimit(e);
      }
      return toText(value);
    }
    return toText(value);
  }

  function log(level, line) { append(logs, { level: level, text: line }); }
  function stub(name) {
    return function () { fail(name + " is not available in Korvane"); };
  }
  function guardRequest() {
    if (kind !== "pre") fail("the request can only be modified in a pre-request script");
  }
  function guardResponse() {
    if (response === null || response === undefined) fail("the response is only available in a post-response script");
  }

  // Variable scopes.
  function makeScope(scope, map) {
    return {
      get: function (k) { k = toText(k); return own(map, k) ? map[k] : undefined; },
      set: function (k, v) {
        k = toText(k);
        var value = text(v);
        put(map, k, value);
        append(changes, { scope: scope, name: k, value: value });
      },
      has: function (k) { return own(map, toText(k)); },
      unset: function (k) {
        k = toText(k);
        delete map[k];
        append(changes, { scope: scope, name: k, value: null });
      },
      toObject: function () { return copyInto({}, map); }
    };
  }
  var runtimeScope = makeScope("runtime", variables.runtime);
  var environmentScope = makeScope("environment", variables.environment);
  var collectionScope = makeScope("collection", variables.collection);
  var globalsScope = makeScope("globals", variables.globals);
  var lookupOrder = [variables.runtime, variables.environment, variables.collection, variables.globals];

  function mergedGet(k) {
    k = toText(k);
    for (var i = 0; i < lookupOrder.length; i++) {
      if (own(lookupOrder[i], k)) return lookupOrder[i][k];
    }
    return undefined;
  }
  function mergedHas(k) { return mergedGet(k) !== undefined; }
  var runtimeSet = runtimeScope.set;
  var runtimeUnset = runtimeScope.unset;
  var merged = {
    get: mergedGet,
    set: runtimeSet,
    has: mergedHas,
    unset: runtimeUnset,
    toObject: function () {
      var all = {};
      copyInto(all, variables.globals);
      copyInto(all, variables.collection);
      copyInto(all, variables.environment);
      copyInto(all, variables.runtime);
      return all;
    }
  };

  // Request headers: names match case-insensitively, the first match in key order wins.
  function headerKey(name) {
    var wanted = toText(name).toLowerCase();
    var keys = objectKeys(request.headers);
    for (var i = 0; i < keys.length; i++) {
      if (keys[i].toLowerCase() === wanted) return keys[i];
    }
    return undefined;
  }
  function headerGet(name) {
    var key = headerKey(name);
    return key === undefined ? undefined : request.headers[key];
  }
  function headerUpsert(h) {
    guardRequest();
    var key = toText(h.key);
    var value = text(h.value);
    var old = headerKey(key);
    if (old !== undefined) delete request.headers[old];
    put(request.headers, key, value);
  }
  function headersObject() { return copyInto({}, request.headers); }
  var requestHeaders = {
    get: headerGet,
    has: function (name) { return headerKey(name) !== undefined; },
    add: function (h) { headerUpsert(h); },
    upsert: function (h) { headerUpsert(h); },
    remove: function (name) {
      guardRequest();
      var key = headerKey(name);
      if (key !== undefined) delete request.headers[key];
    },
    toObject: headersObject,
    each: function (fn) {
      var keys = objectKeys(request.headers);
      for (var i = 0; i < keys.length; i++) fn({ key: keys[i], value: request.headers[keys[i]] });
    }
  };

  // Request body.
  function setBody(v) {
    guardRequest();
    if (request.bodyMode === "formdata") {
      log("warn", "setBody is ignored for multipart form-data");
      return;
    }
    if (typeof v === "object" && v !== null && !isArray(v) && ("raw" in v)) request.body = text(v.raw);
    else request.body = text(v);
  }
  var requestBody = {};
  defineProperty(requestBody, "raw", {
    get: function () { return request.body === undefined ? null : request.body; },
    set: function (v) { guardRequest(); request.body = text(v); },
    enumerable: true
  });
  defineProperty(requestBody, "mode", { get: function () { return request.bodyMode; }, enumerable: true });
  requestBody.update = function (v) { setBody(v); };

  function setUrl(u) { guardRequest(); request.url = text(u); }
  function setMethod(m) { guardRequest(); request.method = toText(m).toUpperCase(); }

  var pmRequest = {};
  defineProperty(pmRequest, "url", { get: function () { return request.url; }, set: setUrl, enumerable: true });
  defineProperty(pmRequest, "method", { get: function () { return request.method; }, set: setMethod, enumerable: true });
  pmRequest.headers = requestHeaders;
  defineProperty(pmRequest, "body", { get: function () { return requestBody; }, set: function (v) { setBody(v); }, enumerable: true });

  // Response.
  function responseHeader(name) {
    guardResponse();
    var wanted = toText(name).toLowerCase();
    var list = response.headers;
    for (var i = 0; i < list.length; i++) {
      if (list[i][0].toLowerCase() === wanted) return list[i][1];
    }
    return undefined;
  }
  function responseHeadersObject() {
    guardResponse();
    var all = {};
    var list = response.headers;
    for (var i = 0; i < list.length; i++) put(all, list[i][0], list[i][1]);
    return all;
  }
  function responseStatus() { guardResponse(); return response.status; }
  function responseTime() { guardResponse(); return response.durationMs; }
  function responseValue() {
    guardResponse();
    try { return parseJson(response.body); } catch (e) { checkLimit(e); return response.body; }
  }

  var pmResponse = {
    headers: {
      get: function (name) { return responseHeader(name); },
      has: function (name) { return responseHeader(name) !== undefined; },
      toObject: responseHeadersObject
    },
    text: function () { guardResponse(); return response.body; },
    json: function () {
      guardResponse();
      var value;
      try { value = parseJson(response.body); } catch (e) { checkLimit(e); fail("response body is not valid JSON"); }
      return value;
    }
  };
  defineProperty(pmResponse, "code", { get: responseStatus, enumerable: true });
  defineProperty(pmResponse, "status", { get: responseStatus, enumerable: true });
  defineProperty(pmResponse, "responseTime", { get: responseTime, enumerable: true });

  // Tests run at once; a throwing callback is a failed test, never an error of the script.
  function runTest(name, fn) {
    try {
      fn();
    } catch (e) {
      checkLimit(e);
      append(tests, { name: toText(name), passed: false, error: e && e.message ? toText(e.message) : toText(e) });
      return;
    }
    append(tests, { name: toText(name), passed: true, error: null });
  }

  function writer(level) {
    return function () {
      var line = "";
      for (var i = 0; i < arguments.length; i++) {
        if (i > 0) line += " ";
        line += show(arguments[i]);
      }
      log(level, line);
    };
  }

  console = { log: writer("log"), info: writer("info"), warn: writer("warn"), error: writer("error") };
  test = runTest;
  expect = stub("expect");
  require = stub("require");
  setTimeout = stub("setTimeout");
  setInterval = stub("setInterval");

  pm = {
    info: { requestName: requestName, eventName: kind === "pre" ? "prerequest" : "test" },
    variables: merged,
    environment: environmentScope,
    collectionVariables: collectionScope,
    globals: globalsScope,
    request: pmRequest,
    response: pmResponse,
    test: runTest,
    expect: stub("pm.expect"),
    sendRequest: stub("pm.sendRequest"),
    cookies: { get: stub("pm.cookies"), set: stub("pm.cookies") },
    iterationData: { get: stub("pm.iterationData") }
  };

  bru = {
    getVar: mergedGet,
    setVar: runtimeSet,
    hasVar: mergedHas,
    deleteVar: runtimeUnset,
    getEnvVar: environmentScope.get,
    setEnvVar: environmentScope.set,
    getCollectionVar: collectionScope.get,
    getGlobalEnvVar: globalsScope.get,
    setGlobalEnvVar: globalsScope.set,
    getRequestName: function () { return requestName; },
    runRequest: stub("bru.runRequest"),
    sleep: stub("bru.sleep"),
    getProcessEnv: stub("bru.getProcessEnv")
  };

  req = {
    getUrl: function () { return request.url; },
    setUrl: setUrl,
    getMethod: function () { return request.method; },
    setMethod: setMethod,
    getHeader: headerGet,
    getHeaders: headersObject,
    setHeader: function (name, value) { headerUpsert({ key: name, value: value }); },
    setHeaders: function (obj) {
      guardRequest();
      var next = {};
      for (var k in obj) put(next, k, text(obj[k]));
      request.headers = next;
    },
    getBody: function () {
      if (request.body === null || request.body === undefined) return null;
      try { return parseJson(request.body); } catch (e) { checkLimit(e); return request.body; }
    },
    setBody: setBody,
    getName: function () { return requestName; }
  };

  res = {
    getStatus: responseStatus,
    getBody: responseValue,
    getHeader: responseHeader,
    getHeaders: responseHeadersObject,
    getResponseTime: responseTime
  };
  defineProperty(res, "status", { get: responseStatus, enumerable: true });
  defineProperty(res, "body", { get: responseValue, enumerable: true });

  defineProperty(global, "__finish", {
    value: function (error) {
      return stringify({
        request: request,
        changes: changes,
        log: logs,
        tests: tests,
        error: error === undefined || error === null ? null : toText(error)
      });
    },
    writable: false,
    enumerable: false,
    configurable: false
  });
})(this);)js";

}  // namespace

// Returns a view of a constant literal, valid for the whole program and identical on every call.
// Inside it, every set stores text: null or undefined become "", objects become their JSON; e.g.
// pm.environment.set("n", {a:1}) stores {"a":1} and records that change. Merged lookups try
// runtime, environment, collection, then globals, while merged set and unset write the runtime
// scope. Request header names match case-insensitively, and setBody on a form-data body only logs
// a warning.
std::string_view prelude_text() { return kPrelude; }

}  // namespace korvane::script
