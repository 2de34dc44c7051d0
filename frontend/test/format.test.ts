// The page's writing of values: the "—" rule for values no source supplied, units, rounding and
// the decimal sign of each language.
import { describe, expect, test } from "vitest";
import {
  DASH, celsius, cpuView, fixed, fps, frameTime, gpuView, mhz, percent, positive, present, ramView, usedOfTotal,
  vramGib, watts,
} from "../src/format";

const S = "\u202f"; // the narrow space between number and unit

describe("the dash rule", () => {
  test.each([
    [0, null], [-3, null], [Number.NaN, null], [Number.POSITIVE_INFINITY, null], ["52", null], [null, null],
    [undefined, null], [true, null], [52.25, 52.25], [0.5, 0.5],
  ])("positive(%s) is %s", (v, want) => expect(positive(v)).toBe(want));

  test.each([
    [0, true, 0], [12.5, true, 12.5], [-1, true, null], ["7", true, null], [0, false, null], [40, false, null],
  ])("present(%s, source there %s) is %s", (v, there, want) => expect(present(v, there)).toBe(want));

  test("the CPU: 0 is no reading for temperature, clock and power; load is a reading while the counters are there", () => {
    const counters = { percent: 41.2, used_gb: 6.4, total_gb: 15.9 };
    expect(cpuView({ load: 0, temp: 0, freq: 0, power: 0 }, counters, "en")).toEqual({
      load: `0${S}%`, temp: DASH, clock: DASH, power: DASH,
    });
    // A total of 0 GiB: the system counters were not read, so their load of 0 means nothing.
    expect(cpuView({ load: 0, temp: 52.25, freq: 4650.4, power: 88.26 }, { percent: 0, used_gb: 0, total_gb: 0 }, "en")).toEqual({
      load: DASH, temp: `52${S}°C`, clock: `4650${S}MHz`, power: `88${S}W`,
    });
    // The on-request form has no power at all.
    expect(cpuView({ load: 7, temp: 48.5, freq: 3591.734 }, counters, "en").power).toBe(DASH);
    expect(cpuView(undefined, undefined, "en")).toEqual({ load: DASH, temp: DASH, clock: DASH, power: DASH });
  });

  test("memory: nothing without a total", () => {
    expect(ramView({ percent: 0, used_gb: 0, total_gb: 0 }, "en")).toEqual({ used: DASH, percent: DASH, fraction: null });
    const ram = ramView({ percent: 41.2, used_gb: 6.4, total_gb: 15.9 }, "en");
    expect(ram).toMatchObject({ used: `6.4 / 15.9${S}GiB`, percent: `41${S}%` });
    expect(ram.fraction).toBeCloseTo(0.412, 6);
    expect(ramView({ percent: 100.4, used_gb: 16, total_gb: 16 }, "en").fraction).toBe(1);
  });

  test("frame rate: a number while a game is followed (0 when its samples are stale), else a dash", () => {
    expect(fps(144, true)).toBe("144");
    expect(fps(0, true)).toBe("0");
    expect(fps(0, false)).toBe(DASH);
    expect(fps(60, false)).toBe(DASH);
    expect(fps("60", true)).toBe(DASH);
  });

  test("frame time: the snapshot's value, 1000 / fps for the on-request form, a dash for 0", () => {
    expect(frameTime(16.67, 60, "en")).toBe(`16.67${S}ms`);
    expect(frameTime(1000.0, 1, "en")).toBe(`1000.00${S}ms`);
    expect(frameTime(0, 0, "en")).toBe(DASH);
    expect(frameTime(0, 60, "en")).toBe(DASH); // stale: the server's own 0 wins
    expect(frameTime(undefined, 144, "en")).toBe(`6.94${S}ms`);
    expect(frameTime(undefined, 0, "en")).toBe(DASH);
    expect(frameTime(6.94, 144, "pt")).toBe(`6,94${S}ms`);
  });
});

describe("units and rounding", () => {
  test.each([
    [percent, 97, `97${S}%`], [percent, 12.5, `13${S}%`], [percent, 0.4, `0${S}%`],
    [celsius, 52.25, `52${S}°C`], [celsius, 71.5, `72${S}°C`], [mhz, 4650.4, `4650${S}MHz`],
    [watts, 301.5, `302${S}W`], [watts, 4.46, `4.5${S}W`], [watts, 9.96, `10.0${S}W`],
    [percent, null, DASH], [watts, null, DASH],
  ] as const)("%o(%s) is %s", (f, v, want) => expect(f(v, "en")).toBe(want));

  test("Portuguese writes a decimal comma", () => {
    expect(fixed(15.94, 1, "pt")).toBe("15,9");
    expect(usedOfTotal(6.4, 15.9, "GiB", "pt")).toBe(`6,4 / 15,9${S}GiB`);
    expect(watts(4.46, "pt")).toBe(`4,5${S}W`);
  });

  test("no negative zero", () => {
    expect(fixed(-0.04, 1, "en")).toBe("0.0");
    expect(fixed(-0, 0, "en")).toBe("0");
  });

  test("used of total with either side missing", () => {
    expect(usedOfTotal(7.6, null, "GiB", "en")).toBe(`7.6${S}GiB`);
    expect(usedOfTotal(null, 16, "GiB", "en")).toBe(`— / 16.0${S}GiB`);
    expect(usedOfTotal(null, null, "GiB", "en")).toBe(DASH);
  });
});

describe("GPU records by source", () => {
  test("Afterburner: every key, memory in MB and no total, a hot spot only when sent", () => {
    const v = gpuView({ id: "1", name: "GPU 1", load: 97, memory_used: 7812, memory_total: 0, temperature: 71,
      clock: 2610, memory_clock: 10501, fan_speed: 64, power: 301.5 }, 0, "en");
    expect(v).toEqual({ name: "GPU 1", load: `97${S}%`, temp: `71${S}°C`, hotspot: null, clock: `2610${S}MHz`,
      memoryClock: `10501${S}MHz`, vram: `7.6${S}GiB`, fan: `64${S}%`, power: `302${S}W` });
    expect(gpuView({ id: "1", name: "GPU 1", temperature_hotspot: 0 }, 0, "en").hotspot).toBe(DASH);
    expect(gpuView({ id: "1", name: "GPU 1", temperature_hotspot: 82.0 }, 0, "en").hotspot).toBe(`82${S}°C`);
  });

  test("nvidia-smi: no memory clock key, a total in MiB", () => {
    const v = gpuView({ id: "0", name: "NVIDIA GeForce RTX 4080", load: 0, memory_used: 1024, memory_total: 16376,
      temperature: 38, clock: 210, power: 21.43, fan_speed: 0 }, 0, "en");
    expect(v.memoryClock).toBe(DASH);
    expect(v.load).toBe(`0${S}%`); // an idle GPU is at 0 %
    expect(v.vram).toBe(`1.0 / 16.0${S}GiB`);
    expect(v.fan).toBe(DASH);
    expect(v.hotspot).toBeNull();
  });

  test("LibreHardwareMonitor: fan in RPM, GB memory sensors, no memory clock", () => {
    const v = gpuView({ id: "/gpu-nvidia/0", name: "NVIDIA GeForce RTX 3070", load: 55.2, memory_used: 5.25, memory_total: 0,
      temperature: 0, clock: 1905, fan_speed: 1480, power: 180.3 }, 0, "pt");
    expect(v.fan).toBe(`1480${S}RPM`);
    expect(v.vram).toBe(`5,3${S}GiB`);
    expect(v.temp).toBe(DASH); // no such sensor
    expect(v.memoryClock).toBe(DASH);
    expect(vramGib(6144, true)).toBe(6); // its MB sensors
  });

  test("a record without a name is named by its place", () => {
    expect(gpuView({}, 2, "en").name).toBe("GPU 3");
    expect(gpuView({}, 2, "en").load).toBe(DASH);
  });
});
