#!/usr/bin/env node
// Writes src/generated/commands.ts, the page's typed client of the back end's commands, from the
// command table as `tqcore commands` prints it: one function per command, with the types of its
// arguments and of its reply, and every record they name in two forms, as the back end writes it
// (every key there, a none as null) and as it reads it (`<Name>Arg`: keys it may do without
// marked optional).
//
//   node scripts/command-client.mjs [--tqcore PATH] [--check]
//
// --check writes nothing: it fails when the file on disk is not the one the table gives, or when
// a file of the page calls a command by its name past the client. The build runs it so, after
// tqcore is built; run it without --check after a change of the table. PATH defaults to $TQCORE,
// else ../build/tools/tqcore.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";

const FRONTEND = resolve(import.meta.dirname, "..");
const OUT = join(FRONTEND, "src/generated/commands.ts");

function parseArgs(argv) {
  const opts = { tqcore: process.env.TQCORE || resolve(FRONTEND, "../build/tools/tqcore"), check: false };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === "--check") opts.check = true;
    else if (argv[i] === "--tqcore" && i + 1 < argv.length) opts.tqcore = resolve(argv[++i]);
    else throw new Error(`unknown argument ${argv[i]} (usage: command-client.mjs [--tqcore PATH] [--check])`);
  }
  return opts;
}

/** getSettings for get_settings. */
export function functionName(command) {
  return command.replace(/_([a-z0-9])/g, (_, c) => c.toUpperCase());
}

/** Writes the TypeScript text of the client for a table as `tqcore commands` prints it. */
export function clientText(table) {
  const types = table.types;
  const shapeOf = (name) => {
    const s = types[name];
    if (!s) throw new Error(`the table names the type ${name} without its shape`);
    return s;
  };

  // Whether the read form of a shape differs from the written one (a field the reader may do without).
  const differs = new Map();
  const shapeDiffers = (s) => {
    switch (s.kind) {
      case "optional":
      case "array":
      case "map":
        return shapeDiffers(s.of);
      case "tuple":
        return s.of.some(shapeDiffers);
      case "ref":
        return namedDiffers(s.name);
      default:
        return false;
    }
  };
  const namedDiffers = (name) => {
    if (differs.has(name)) return differs.get(name);
    differs.set(name, false); // a record that holds itself is settled by its other fields
    const s = shapeOf(name);
    let d = false;
    if (s.kind === "record") d = s.fields.some((f) => f.class !== "required" || shapeDiffers(f.of));
    else if (s.kind === "untagged") d = s.of.some(shapeDiffers);
    else if (s.kind === "tagged") d = s.kinds.some((k) => shapeDiffers(k.of));
    differs.set(name, d);
    return d;
  };

  const written = new Set();
  const read = new Set();
  const typeName = (name, input) => {
    if (input && namedDiffers(name)) {
      read.add(name);
      return `${name}Arg`;
    }
    written.add(name);
    return name;
  };
  const ts = (s, input) => {
    switch (s.kind) {
      case "integer":
      case "number":
        return "number";
      case "bool":
        return "boolean";
      case "string":
        return "string";
      case "any":
        return "unknown";
      case "null":
        return "null";
      case "optional":
        return `${ts(s.of, input)} | null`;
      case "array": {
        const of = ts(s.of, input);
        return /[|&]/.test(of) ? `(${of})[]` : `${of}[]`;
      }
      case "tuple":
        return `[${s.of.map((x) => ts(x, input)).join(", ")}]`;
      case "map":
        return `Record<string, ${ts(s.of, input)}>`;
      case "enum":
        return s.names.map((n) => JSON.stringify(n)).join(" | ");
      case "ref":
        return typeName(s.name, input);
      default:
        throw new Error(`unknown shape kind ${s.kind}`);
    }
  };
  const member = (key, type, leaveOut) => `  ${/^[A-Za-z_$][A-Za-z0-9_$]*$/.test(key) ? key : JSON.stringify(key)}${leaveOut ? "?" : ""}: ${type};`;

  // The commands first: they decide which forms of which records are needed.
  const argLines = [];
  const replyLines = [];
  const functionLines = [];
  for (const c of table.commands) {
    const args = c.args.map((a) => member(a.key, ts(a.of, true), a.optional).trim());
    argLines.push(args.length === 0 ? `  ${c.name}: Record<string, never>;` : `  ${c.name}: { ${args.join(" ").replace(/;$/, "")} };`);
    replyLines.push(`  ${c.name}: ${ts(c.reply, false)};`);
    functionLines.push(`  ${functionName(c.name)}: ${JSON.stringify(c.name)},`);
  }

  // Then every form of every record reached, until no new one turns up.
  const blocks = new Map();
  const emit = (name, input) => {
    const key = `${name}${input ? "Arg" : ""}`;
    if (blocks.has(key)) return false;
    const s = shapeOf(name);
    let text;
    if (s.kind === "record") {
      // The read form takes over the written form's fields that it reads the same way.
      const changed = input ? s.fields.filter((f) => f.class !== "required" || shapeDiffers(f.of)) : s.fields;
      const kept = s.fields.length - changed.length;
      const fields = changed.map((f) => member(f.key, ts(f.of, input), input && f.class !== "required"));
      if (kept > 0) written.add(name);
      const base = kept > 0 ? ` extends Omit<${name}, ${changed.map((f) => JSON.stringify(f.key)).join(" | ")}>` : "";
      text = s.fields.length === 0 ? `export type ${key} = Record<string, never>;` : `export interface ${key}${base} {\n${fields.join("\n")}\n}`;
    } else if (s.kind === "untagged") {
      text = `export type ${key} = ${s.of.map((x) => ts(x, input)).join(" | ")};`;
    } else if (s.kind === "tagged") {
      const kinds = s.kinds.map((k) => `({ ${s.tag}: ${JSON.stringify(k.name)} } & ${ts(k.of, input)})`);
      text = `export type ${key} =\n  | ${kinds.join("\n  | ")};`;
    } else {
      throw new Error(`unknown named shape kind ${s.kind}`);
    }
    blocks.set(key, text);
    return true;
  };
  for (let changed = true; changed; ) {
    changed = false;
    for (const name of [...written]) changed = emit(name, false) || changed;
    for (const name of [...read]) changed = emit(name, true) || changed;
  }
  const records = [...blocks.keys()].sort().map((k) => blocks.get(k));

  return `// Written by scripts/command-client.mjs from the back end's command table (\`tqcore commands\`):
// do not edit. After a change of the table, \`npm run commands\` writes it again; the build fails
// while it is not what the table gives.
//
// Every command is one function of \`commands\` (or \`call\` with its name), typed with the
// arguments the back end reads and the reply it writes. A record comes in the form the back end
// writes (every key there, a none as null) and, where it differs, as \`<Name>Arg\`: the form it
// reads in an argument, whose keys marked optional may be left out. Lengths in µm, money in
// minor units.
import { invoke } from "../bridge";

${records.join("\n\n")}

/** The arguments of every command, by its name. */
export interface CommandArgs {
${argLines.join("\n")}
}

/** The reply of every command, by its name. */
export interface CommandReplies {
${replyLines.join("\n")}
}

export type CommandName = keyof CommandArgs;

type ArgList<C extends CommandName> = Record<string, never> extends CommandArgs[C] ? [args?: CommandArgs[C]] : [args: CommandArgs[C]];

/** Calls the command \`cmd\` of the back end; resolves with its reply, rejects with a CommandError. */
export function call<C extends CommandName>(cmd: C, ...args: ArgList<C>): Promise<CommandReplies[C]> {
  return invoke<CommandReplies[C]>(cmd, args[0]);
}

/** The function of each command, by the command's name. */
const FUNCTIONS = {
${functionLines.join("\n")}
} as const;

type Functions = typeof FUNCTIONS;

/** One function per command of the table, in its order: \`commands.saveSettings({ settings })\`. */
export const commands = Object.fromEntries(
  Object.entries(FUNCTIONS).map(([f, cmd]) => [f, (args?: object) => invoke(cmd, args)]),
) as { [F in keyof Functions]: (...args: ArgList<Functions[F]>) => Promise<CommandReplies[Functions[F]]> };
`;
}

/** The files of the page that call a command by its name past the client: "file:line: text". */
export function callsByName(srcDir) {
  const found = [];
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) {
        if (entry.name !== "generated") walk(path);
      } else if (/\.tsx?$/.test(entry.name) && relative(srcDir, path) !== "bridge.ts") {
        readFileSync(path, "utf8")
          .split("\n")
          .forEach((line, i) => {
            if (/\binvoke\s*(<[^()]*>)?\s*\(\s*["'`]/.test(line)) found.push(`${relative(FRONTEND, path)}:${i + 1}: ${line.trim()}`);
          });
      }
    }
  };
  walk(srcDir);
  return found;
}

function main() {
  const opts = parseArgs(process.argv.slice(2));
  if (!existsSync(opts.tqcore)) throw new Error(`tqcore not found at ${opts.tqcore} (build it, or give --tqcore PATH)`);
  const table = JSON.parse(execFileSync(opts.tqcore, ["commands"], { encoding: "utf8", maxBuffer: 64 << 20 }));
  const text = clientText(table);
  if (!opts.check) {
    mkdirSync(dirname(OUT), { recursive: true });
    writeFileSync(OUT, text);
    return 0;
  }
  let ok = true;
  const onDisk = existsSync(OUT) ? readFileSync(OUT, "utf8") : "";
  if (onDisk !== text) {
    console.error(`${relative(process.cwd(), OUT)} is not what the back end's command table gives: run \`npm --prefix frontend run commands -- --tqcore ${opts.tqcore}\` and look at the difference`);
    ok = false;
  }
  const byName = callsByName(join(FRONTEND, "src"));
  if (byName.length > 0) {
    console.error(`commands called by their names; call them through src/generated/commands.ts:\n${byName.join("\n")}`);
    ok = false;
  }
  return ok ? 0 : 1;
}

if (process.argv[1] && resolve(process.argv[1]) === resolve(import.meta.filename)) {
  try {
    process.exitCode = main();
  } catch (e) {
    console.error(`command-client: ${e instanceof Error ? e.message : String(e)}`);
    process.exitCode = 1;
  }
}
