// The functions of command-client.mjs that its tests call.
export function functionName(command: string): string;
export function clientText(table: unknown): string;
export function callsByName(srcDir: string): string[];
