// Role labels, folder labels and the folder tree of the sidebar.
import { test } from "node:test";
import assert from "node:assert/strict";
import { folderLabel, folderTree, ROLE_ICONS, ROLE_ORDER, roleLabel } from "../../src/folders.js";

test("role labels", () => {
  const cases = [
    ["inbox", "Inbox"], ["starred", "Starred"], ["drafts", "Drafts"], ["sent", "Sent"],
    ["archive", "Archive"], ["junk", "Spam"], ["trash", "Bin"], ["important", "important"],
    ["constructor", "constructor"],
  ];
  for (const [role, want] of cases) assert.equal(roleLabel(role), want, role);
  assert.deepEqual(ROLE_ORDER, ["inbox", "starred", "drafts", "sent", "archive", "junk", "trash"]);
  for (const role of ROLE_ORDER) assert.ok(ROLE_ICONS[role], `${role} has an icon`);
});

test("folder labels", () => {
  const cases = [
    ["role wins over the name", { name: "INBOX", delim: "/", role: "inbox" }, "Inbox"],
    ["role junk", { name: "Junk E-mail", delim: ".", role: "junk" }, "Spam"],
    ["leaf after the last delimiter", { name: "Projects/Harbour/Drawings", delim: "/", role: "" }, "Drawings"],
    ["other delimiter", { name: "INBOX.Receipts", delim: ".", role: "" }, "Receipts"],
    ["delimiter of several characters", { name: "a::b", delim: "::", role: "" }, "b"],
    ["no delimiter", { name: "Projects/Harbour", delim: null, role: "" }, "Projects/Harbour"],
    ["empty delimiter", { name: "a/b", delim: "", role: "" }, "a/b"],
    ["delimiter absent from the name", { name: "Receipts", delim: "/", role: "" }, "Receipts"],
    ["name ending in the delimiter", { name: "A/", delim: "/", role: "" }, ""],
  ];
  for (const [name, folder, want] of cases) assert.equal(folderLabel(folder), want, name);
});

const f = (id, account_id, name, extra = {}) => ({ id, account_id, name, delim: "/", role: "", local: false, ...extra });

const FOLDERS = [
  f(1, 1, "INBOX", { role: "inbox" }),
  f(2, 1, "INBOX/Work"),
  f(3, 1, "projects"),
  f(4, 1, "Projects/Harbour"),
  f(5, 1, "Projects/Harbour/Drawings"),
  f(6, 1, "Archive/2023/Q1"),
  f(7, 1, "Archive/2023"),
  f(8, 2, "Projects"),
  f(9, 2, "Projects/Harbour"),
  f(10, 1, "Receipts", { local: true }),
  f(11, 1, "Receipts/2024", { local: true }),
  f(12, 2, "Émigré"),
  f(13, 2, "Elm"),
  f(14, 1, "Projects", { local: true }),
  f(15, 2, "a.b.c", { delim: "." }),
  f(16, 2, "a.b", { delim: "." }),
  f(17, 2, "x/y", { delim: null }),
];

const shape = (tree) => tree.map((t) => `${t.account_id}:${t.name}|${t.leaf}|${t.depth}`);

test("folder tree", () => {
  const cases = [
    [
      "server folders of one account",
      [1, false],
      [
        // INBOX has a role, so it does not count as an ancestor of INBOX/Work.
        "1:Archive/2023|2023|0",
        "1:Archive/2023/Q1|Q1|1",
        "1:INBOX/Work|Work|0",
        // "projects" (another case) is not the ancestor "Projects": the leaf counts, the parent does not.
        "1:projects|projects|0",
        "1:Projects/Harbour|Harbour|0",
        "1:Projects/Harbour/Drawings|Drawings|1",
      ],
    ],
    [
      "all accounts, sorted by account, then by name without case or accents",
      [null, false],
      [
        "1:Archive/2023|2023|0", "1:Archive/2023/Q1|Q1|1", "1:INBOX/Work|Work|0", "1:projects|projects|0",
        "1:Projects/Harbour|Harbour|0", "1:Projects/Harbour/Drawings|Drawings|1",
        "2:a.b|b|0", "2:a.b.c|c|1", "2:Elm|Elm|0", "2:Émigré|Émigré|0", "2:Projects|Projects|0",
        "2:Projects/Harbour|Harbour|1", "2:x/y|x/y|0",
      ],
    ],
    [
      // A local "Projects" is no parent of the server folder of the same name.
      "local folders only",
      [1, true],
      ["1:Projects|Projects|0", "1:Receipts|Receipts|0", "1:Receipts/2024|2024|1"],
    ],
    ["an account without such folders", [3, false], []],
  ];
  for (const [name, [account, local], want] of cases) {
    assert.deepEqual(shape(folderTree(FOLDERS, account, local)), want, name);
  }
});

test("a parent of another account does not indent", () => {
  const tree = folderTree([f(1, 1, "Projects"), f(2, 2, "Projects/Harbour")], null, false);
  assert.deepEqual(shape(tree), ["1:Projects|Projects|0", "2:Projects/Harbour|Harbour|0"]);
});
