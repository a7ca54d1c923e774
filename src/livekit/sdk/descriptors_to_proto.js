// Writes one .proto file from the protobuf-es (v1) descriptors that the SDK's
// npm package ships, so protoc can build the C++ messages of the C ABI.
// Usage: node descriptors_to_proto.js <node_modules> <out.proto>
"use strict";
const fs = require("fs");
const path = require("path");

const modulesDir = path.resolve(process.argv[2]);
const outFile = process.argv[3];
const protoDir = path.join(modulesDir, "@livekit/rtc-ffi-bindings/proto");
const { proto2 } = require(path.join(modulesDir, "@bufbuild/protobuf"));

const PKG = "livekit.proto";
const SCALARS = {
  1: "double", 2: "float", 3: "int64", 4: "uint64", 5: "int32", 6: "fixed64", 7: "fixed32",
  8: "bool", 9: "string", 12: "bytes", 13: "uint32", 15: "sfixed32", 16: "sfixed64",
  17: "sint32", 18: "sint64",
};

const messages = new Map();  // typeName -> MessageType
const enums = new Map();     // typeName -> EnumType
for (const file of fs.readdirSync(protoDir).filter((f) => f.endsWith("_pb.js")).sort()) {
  const mod = require(path.join(protoDir, file));
  for (const value of Object.values(mod)) {
    if (value && typeof value === "function" && value.typeName && value.fields) {
      messages.set(value.typeName, value);
    } else if (value && typeof value === "object") {
      let type;
      try { type = proto2.getEnumType(value); } catch (_) { type = undefined; }
      if (type && type.typeName) enums.set(type.typeName, type);
    }
  }
}
if (messages.size === 0) throw new Error("no message descriptors under " + protoDir);

// Nesting follows the type names: livekit.proto.A.B is B inside A.
const children = new Map();  // parent typeName -> [typeName]
const roots = [];
for (const name of [...messages.keys(), ...enums.keys()].sort()) {
  const parent = name.slice(0, name.lastIndexOf("."));
  if (parent === PKG) roots.push(name);
  else {
    if (!messages.has(parent)) throw new Error("parent of " + name + " is unknown");
    if (!children.has(parent)) children.set(parent, []);
    children.get(parent).push(name);
  }
}

const short = (name) => name.slice(name.lastIndexOf(".") + 1);
const ref = (type) => "." + type.typeName;

function fieldType(f) {
  if (f.kind === "scalar") return SCALARS[f.T] || fail("scalar " + f.T);
  if (f.kind === "enum") return "." + f.T.typeName;
  if (f.kind === "message") return ref(f.T);
  if (f.kind === "map") {
    const value = f.V.kind === "scalar" ? SCALARS[f.V.T] : "." + f.V.T.typeName;
    return `map<${SCALARS[f.K]}, ${value}>`;
  }
  return fail("field kind " + f.kind);
}
function fail(what) { throw new Error("cannot convert " + what); }

function defaultOption(f) {
  if (f.default === undefined) return "";
  let v = f.default;
  if (f.kind === "enum") v = f.T.findNumber(v).name;
  else if (typeof v === "string") v = JSON.stringify(v);
  else if (typeof v === "bigint") v = v.toString();
  else if (v instanceof Uint8Array) v = JSON.stringify(Buffer.from(v).toString("latin1"));
  return `default = ${v}`;
}

function fieldLine(f, indent, inOneof) {
  const opts = [];
  const d = defaultOption(f);
  if (d) opts.push(d);
  if (f.packed && f.repeated) opts.push("packed = true");
  let label = "";
  if (!inOneof && f.kind !== "map") label = f.repeated ? "repeated " : f.req ? "required " : "optional ";
  const suffix = opts.length ? ` [${opts.join(", ")}]` : "";
  return `${indent}${label}${fieldType(f)} ${f.name} = ${f.no}${suffix};`;
}

function emitEnum(type, indent) {
  const out = [`${indent}enum ${short(type.typeName)} {`];
  const numbers = new Set(type.values.map((v) => v.no));
  if (numbers.size !== type.values.length) out.push(`${indent}  option allow_alias = true;`);
  for (const v of type.values) out.push(`${indent}  ${v.name} = ${v.no};`);
  out.push(`${indent}}`);
  return out;
}

function emitMessage(type, indent) {
  const out = [`${indent}message ${short(type.typeName)} {`];
  const inner = indent + "  ";
  for (const child of children.get(type.typeName) || []) {
    out.push(...(messages.has(child) ? emitMessage(messages.get(child), inner) : emitEnum(enums.get(child), inner)));
  }
  const doneOneofs = new Set();
  for (const f of type.fields.list()) {
    if (f.oneof) {
      if (doneOneofs.has(f.oneof.name)) continue;
      doneOneofs.add(f.oneof.name);
      out.push(`${inner}oneof ${f.oneof.name} {`);
      for (const member of f.oneof.fields) out.push(fieldLine(member, inner + "  ", true));
      out.push(`${inner}}`);
    } else {
      out.push(fieldLine(f, inner, false));
    }
  }
  out.push(`${indent}}`);
  return out;
}

const lines = [
  "// Generated from the SDK's npm descriptors; do not edit.",
  'syntax = "proto2";',
  `package ${PKG};`,
  "option optimize_for = SPEED;",
  "",
];
for (const name of roots) {
  lines.push(...(messages.has(name) ? emitMessage(messages.get(name), "") : emitEnum(enums.get(name), "")), "");
}
fs.writeFileSync(outFile, lines.join("\n"));
console.log(`${messages.size} messages, ${enums.size} enums -> ${outFile}`);
