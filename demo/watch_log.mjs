// Hands over each new whole line of a log file that another process writes;
// the file may not exist yet and may start anew (a rotation).
import fs from 'node:fs';

export function watchLog(file, onLine, everyMs = 250) {
  let offset = 0;
  let rest = '';
  const timer = setInterval(() => {
    let size;
    try {
      size = fs.statSync(file).size;
    } catch {
      return;
    }
    if (size < offset) offset = 0;
    if (size === offset) return;
    const fd = fs.openSync(file, 'r');
    const chunk = Buffer.alloc(size - offset);
    fs.readSync(fd, chunk, 0, chunk.length, offset);
    fs.closeSync(fd);
    offset = size;
    const lines = (rest + chunk.toString('utf8')).split('\n');
    rest = lines.pop();
    for (const line of lines) onLine(line);
  }, everyMs);
  timer.unref();
  return () => clearInterval(timer);
}
