// The processes the demo starts, each ended by its own pid when the demo
// ends: a polite SIGTERM first, SIGKILL for one still there after a grace.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import readline from 'node:readline';

export class Children {
  constructor(logDir) {
    this.logDir = logDir;
    this.running = new Set();
  }

  // Starts `argv`; its standard error (and, with `lines` unset, its output)
  // goes to <logDir>/<name>.log; with `lines` each output line is handed over.
  start(name, argv, { env = process.env, lines = null, stdin = 'ignore' } = {}) {
    const log = fs.openSync(`${this.logDir}/${name}.log`, 'a');
    const child = spawn(argv[0], argv.slice(1), {
      env, stdio: [stdin, lines ? 'pipe' : log, log],
    });
    fs.closeSync(log);
    child.name = name;
    this.running.add(child);
    child.on('exit', () => this.running.delete(child));
    // A program that could not start has no pid and never exits.
    child.on('error', () => this.running.delete(child));
    if (lines) readline.createInterface({ input: child.stdout }).on('line', lines);
    return child;
  }

  async stopAll(graceMs = 3000) {
    const waiting = [...this.running].map((child) => new Promise((resolve) => {
      if (child.pid === undefined || child.exitCode !== null || child.signalCode !== null) return resolve();
      child.once('exit', resolve);
      child.kill('SIGTERM');
      setTimeout(() => { if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL'); }, graceMs).unref();
    }));
    await Promise.all(waiting);
  }
}

// The JSON value of a line, or null for any other line.
export function jsonLine(line) {
  try {
    const value = JSON.parse(line);
    return value && typeof value === 'object' ? value : null;
  } catch {
    return null;
  }
}
