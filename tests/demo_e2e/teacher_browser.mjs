// Plays the teacher in Debian's Chromium on the demo's teacher page. JSON
// lines: commands on stdin, one answer each on stdout.
//   {"cmd":"press","text"}          clicks the button with that text
//   {"cmd":"pixels","points":[[fx,fy]...]}  the video's colours there, as
//        {"width","height","rgb":[[r,g,b]...]}; width 0 while no picture
//   {"cmd":"click","x","y"}         moves to and clicks that point of the picture
//   {"cmd":"text","id"}             the text of the element with that id
// Usage: node teacher_browser.mjs <page url>
import { createRequire } from 'node:module';
import path from 'node:path';
import readline from 'node:readline';

const peers = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../peers');
const { chromium } = createRequire(`${peers}/oidc/package.json`)('playwright-core');

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--no-first-run', '--disable-sync',
         '--autoplay-policy=no-user-gesture-required'],
});
const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
await page.goto(process.argv[2]);

const commands = {
  press: async ({ text }) => {
    await page.getByRole('button', { name: text, exact: true }).click();
    return { message: await page.textContent('#message') };
  },
  pixels: ({ points }) => page.evaluate((pts) => {
    const v = document.getElementById('screen');
    if (!v.videoWidth || v.readyState < 2) return { width: 0, height: 0, rgb: [] };
    const c = document.createElement('canvas');
    c.width = v.videoWidth;
    c.height = v.videoHeight;
    const g = c.getContext('2d');
    g.drawImage(v, 0, 0);
    const rgb = pts.map(([fx, fy]) => {
      const d = g.getImageData(Math.floor(fx * c.width), Math.floor(fy * c.height), 1, 1).data;
      return [d[0], d[1], d[2]];
    });
    return { width: c.width, height: c.height, rgb };
  }, points),
  click: async ({ x, y }) => {
    const at = await page.evaluate(([fx, fy]) => {
      const v = document.getElementById('screen');
      const box = v.getBoundingClientRect();
      const scale = Math.min(box.width / v.videoWidth, box.height / v.videoHeight);
      const w = v.videoWidth * scale, h = v.videoHeight * scale;
      return { x: box.left + (box.width - w) / 2 + fx * w, y: box.top + (box.height - h) / 2 + fy * h };
    }, [x, y]);
    await page.mouse.move(at.x - 5, at.y - 5);
    await page.mouse.move(at.x, at.y);
    await page.mouse.down();
    await page.mouse.up();
    return {};
  },
  text: async ({ id }) => ({ text: await page.textContent(`#${id}`) }),
};

const answer = (value) => process.stdout.write(`${JSON.stringify(value)}\n`);
answer({ ready: true });
const lines = readline.createInterface({ input: process.stdin });
for await (const line of lines) {
  let cmd;
  try { cmd = JSON.parse(line); } catch { answer({ error: 'not JSON' }); continue; }
  try {
    answer({ ok: true, ...(await commands[cmd.cmd](cmd)) });
  } catch (e) {
    answer({ error: String(e) });
  }
}
await browser.close();
