// The charts' bounded history, the language choice and the names given to games.
import { describe, expect, test } from "vitest";
import { History, WINDOW_S } from "../src/history";
import { browserLang } from "../src/i18n";
import { NameBook, gpuKey } from "../src/snapshot";

describe("History", () => {
  test("keeps the last two minutes only", () => {
    const h = new History(2);
    for (let i = 0; i <= 600; i++) h.push(1000 + i * 0.5, [i, null]); // 300 s at 2 Hz
    expect(h.times[0]).toBe(1300 - WINDOW_S);
    expect(h.length).toBe(241);
    expect(h.columns[0][h.length - 1]).toBe(600);
    expect(h.columns[1].every((v) => v === null)).toBe(true);
    expect(h.data()).toHaveLength(3);
  });

  test("never more than its bound, however fast samples come", () => {
    const h = new History(1, 120, 50);
    for (let i = 0; i < 1000; i++) h.push(i * 0.001, [i]);
    expect(h.length).toBe(50);
    expect(h.columns[0][0]).toBe(950);
  });

  test("a clock that goes back starts afresh", () => {
    const h = new History(1);
    h.push(5000, [1]);
    h.push(5001, [2]);
    h.push(10, [3]);
    expect(h.times).toEqual([10]);
    expect(h.columns[0]).toEqual([3]);
  });
});

test.each([
  [["pt-BR", "en"], "pt"], [["pt-PT"], "pt"], [["en-GB", "pt"], "en"], [["de-DE", "pt-BR"], "pt"], [["fr"], "en"], [[], "en"],
])("language from %j is %s", (list, want) => expect(browserLang(list)).toBe(want));

describe("NameBook", () => {
  const memory = () => {
    const m = new Map<string, string>();
    return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v) };
  };

  test("by executable in any letter case, kept across pages of the same browser", () => {
    const store = memory();
    const a = new NameBook(store);
    a.set("Cyberpunk2077.EXE", "Night City");
    expect(a.get("cyberpunk2077.exe")).toBe("Night City");
    expect(new NameBook(store).get("CYBERPUNK2077.exe")).toBe("Night City");
    a.set("cyberpunk2077.exe", "");
    expect(new NameBook(store).get("Cyberpunk2077.exe")).toBeUndefined();
  });

  test("a damaged store is ignored", () => {
    const store = memory();
    store.setItem("zs.names", "{not json");
    expect(new NameBook(store).get("x")).toBeUndefined();
    store.setItem("zs.names", JSON.stringify({ "a.exe": 5, "b.exe": "B" }));
    const book = new NameBook(store);
    expect(book.get("a.exe")).toBeUndefined();
    expect(book.get("b.exe")).toBe("B");
  });
});

test("GPU cards follow place, id and name", () => {
  expect(gpuKey({ id: "1", name: "GPU 1" }, 0)).not.toBe(gpuKey({ id: "2", name: "GPU 2" }, 0));
  expect(gpuKey({ id: 7 }, 1)).toBe("1::");
});
