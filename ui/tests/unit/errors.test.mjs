// What the page shows for a rejected command.
import { test } from "node:test";
import assert from "node:assert/strict";
import { errorText } from "../../src/errors.js";

test("error texts", () => {
  const cases = [
    ["a sentence unchanged", "That message is no longer available", "That message is no longer available"],
    ["blanks kept", "  spaced  ", "  spaced  "],
    ["empty string", "", ""],
    ["message property", { message: "x" }, "x"],
    ["an Error", new Error("Folder was not created"), "Folder was not created"],
    ["a message that is no string", { message: 42 }, "42"],
    ["a message of null", { message: null }, "null"],
    ["an inherited message", Object.create({ message: "from the prototype" }), "from the prototype"],
    ["a number", 404, "404"],
    ["zero", 0, "0"],
    ["a boolean", false, "false"],
    ["null", null, "null"],
    ["undefined", undefined, "undefined"],
    ["an object without a message", { code: 1 }, "[object Object]"],
    ["an array", ["a", "b"], "a,b"],
  ];
  for (const [name, value, want] of cases) assert.equal(errorText(value), want, name);
});
