// "Keep screen on": the Screen Wake Lock API where the browser offers it (browsers do so only on
// HTTPS or localhost). Elsewhere, as a best effort, a muted one-pixel video that plays in a loop,
// drawn from a canvas at run time: phone browsers keep the screen on while a video plays. The
// lock is let go when the page is hidden and taken again when it shows.

interface WakeLockSentinelLike {
  released: boolean;
  release(): Promise<void>;
  addEventListener(type: "release", fn: () => void): void;
}
interface WakeLockLike {
  request(type: "screen"): Promise<WakeLockSentinelLike>;
}

export type KeeperMode = "wake-lock" | "video" | "none";

export class ScreenKeeper {
  readonly mode: KeeperMode;
  private wanted = false;
  private sentinel: WakeLockSentinelLike | null = null;
  private video: HTMLVideoElement | null = null;

  constructor(private readonly onChange: (on: boolean) => void) {
    const wl = (navigator as Navigator & { wakeLock?: WakeLockLike }).wakeLock;
    const canvas = document.createElement("canvas");
    const canStream = typeof (canvas as HTMLCanvasElement & { captureStream?: unknown }).captureStream === "function";
    this.mode = wl ? "wake-lock" : canStream ? "video" : "none";
    document.addEventListener("visibilitychange", () => {
      if (!document.hidden && this.wanted) void this.take();
    });
  }

  get on(): boolean {
    return this.wanted;
  }

  async set(on: boolean): Promise<void> {
    this.wanted = on;
    if (on) await this.take();
    else await this.drop();
    this.onChange(this.wanted);
  }

  private async take(): Promise<void> {
    try {
      if (this.mode === "wake-lock") {
        if (this.sentinel && !this.sentinel.released) return;
        const wl = (navigator as Navigator & { wakeLock?: WakeLockLike }).wakeLock as WakeLockLike;
        this.sentinel = await wl.request("screen");
        this.sentinel.addEventListener("release", () => {
          this.sentinel = null;
        });
      } else if (this.mode === "video") {
        if (!this.video) this.video = makeVideo();
        await this.video.play();
      }
    } catch {
      // refused (page hidden, power saving): the switch goes back off
      this.wanted = false;
      this.onChange(false);
    }
  }

  private async drop(): Promise<void> {
    const s = this.sentinel;
    this.sentinel = null;
    if (s && !s.released) await s.release().catch(() => undefined);
    this.video?.pause();
  }
}

function makeVideo(): HTMLVideoElement {
  const canvas = document.createElement("canvas");
  canvas.width = canvas.height = 1;
  const ctx = canvas.getContext("2d");
  const stream = (canvas as HTMLCanvasElement & { captureStream(fps: number): MediaStream }).captureStream(1);
  const video = document.createElement("video");
  video.muted = true;
  video.loop = true;
  video.setAttribute("playsinline", "");
  video.setAttribute("aria-hidden", "true");
  video.style.cssText = "position:fixed;width:1px;height:1px;opacity:0.01;pointer-events:none;bottom:0;right:0";
  video.srcObject = stream;
  // A frame now and then so the stream never stalls.
  let n = 0;
  setInterval(() => {
    if (!ctx || video.paused) return;
    ctx.fillStyle = n++ % 2 ? "#0f172a" : "#0f172b";
    ctx.fillRect(0, 0, 1, 1);
  }, 1000);
  document.body.appendChild(video);
  return video;
}
