// The writer of the page's command client: both forms of a record, optional arguments and keys,
// variants, commands without arguments, and the search for commands called by their names.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { callsByName, clientText, functionName } from "../../scripts/command-client.mjs";

const table = {
  commands: [
    {
      name: "save_thing",
      route: "sync",
      args: [
        { key: "thing", optional: false, of: { kind: "ref", name: "Thing" } },
        { key: "note", optional: true, of: { kind: "optional", of: { kind: "string" } } },
      ],
      reply: { kind: "array", of: { kind: "ref", name: "Thing" } },
    },
    { name: "get_outcome", route: "async", args: [], reply: { kind: "ref", name: "Outcome" } },
    { name: "read_pair", route: "sync", args: [{ key: "sizes", optional: false, of: { kind: "map", key: "string", of: { kind: "number" } } }], reply: { kind: "tuple", of: [{ kind: "string" }, { kind: "any" }] } },
  ],
  types: {
    Thing: {
      kind: "record",
      fields: [
        { key: "id", class: "required", of: { kind: "string" } },
        { key: "dpi", class: "optional", of: { kind: "optional", of: { kind: "integer", name: "u32" } } },
        { key: "mode", class: "defaulted", of: { kind: "enum", names: ["a", "b"] } },
        { key: "tags", class: "required", of: { kind: "array", of: { kind: "optional", of: { kind: "bool" } } } },
      ],
    },
    Outcome: {
      kind: "tagged",
      tag: "kind",
      kinds: [
        { name: "done", of: { kind: "ref", name: "Done" } },
        { name: "failed", of: { kind: "ref", name: "Failed" } },
      ],
    },
    Done: { kind: "record", fields: [{ key: "thing", class: "required", of: { kind: "ref", name: "Thing" } }] },
    Failed: { kind: "record", fields: [{ key: "message", class: "required", of: { kind: "string" } }] },
  },
};

describe("the command client's writer", () => {
  const text = clientText(table);

  it("writes a record as the back end writes it and, where that differs, as it reads it", () => {
    expect(text).toContain("export interface Thing {\n  id: string;\n  dpi: number | null;\n  mode: \"a\" | \"b\";\n  tags: (boolean | null)[];\n}");
    // the read form takes over the fields it reads as they are written
    expect(text).toContain("export interface ThingArg extends Omit<Thing, \"dpi\" | \"mode\"> {\n  dpi?: number | null;\n  mode?: \"a\" | \"b\";\n}");
    // read forms only where a command reads them: no argument holds a Done or a Failed
    expect(text).not.toContain("DoneArg");
    expect(text).not.toContain("FailedArg");
  });

  it("types each command's arguments, with the optional ones that may be left out, and its reply", () => {
    expect(text).toContain("  save_thing: { thing: ThingArg; note?: string | null };");
    expect(text).toContain("  get_outcome: Record<string, never>;");
    expect(text).toContain("  read_pair: { sizes: Record<string, number> };");
    expect(text).toContain("  save_thing: Thing[];");
    expect(text).toContain("  read_pair: [string, unknown];");
    expect(text).toContain("export type Outcome =\n  | ({ kind: \"done\" } & Done)\n  | ({ kind: \"failed\" } & Failed);");
    expect(text).toContain('  getOutcome: "get_outcome",\n  readPair: "read_pair",');
  });

  it("refuses a table that names a type it does not describe", () => {
    expect(() => clientText({ commands: [{ name: "x", route: "sync", args: [], reply: { kind: "ref", name: "Missing" } }], types: {} })).toThrow("Missing");
  });

  it("names the functions after the commands", () => {
    expect([functionName("get_settings"), functionName("read_file_b64"), functionName("optimize")]).toEqual(["getSettings", "readFileB64", "optimize"]);
  });
});

describe("commands called by their names", () => {
  it("are found in every file but the bridge and the generated client", () => {
    const dir = mkdtempSync(join(tmpdir(), "tq-client-"));
    try {
      writeFileSync(join(dir, "bridge.ts"), 'invoke("inside_the_bridge");\n');
      writeFileSync(join(dir, "a.ts"), 'const x = 1;\nawait invoke<string[]>("list_things", {});\ncommands.listThings();\n');
      writeFileSync(join(dir, "b.tsx"), "invoke(name);\n");
      const found = callsByName(dir);
      expect(found).toHaveLength(1);
      expect(found[0]).toMatch(/a\.ts:2: await invoke<string\[\]>\("list_things", \{\}\);$/);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
