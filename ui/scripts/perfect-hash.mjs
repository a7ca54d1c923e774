// Seeded FNV-1a 64 with a final fold, and the search for a seed that maps a
// fixed key set to distinct slots. The generated C++ uses the same function.
const MASK = (1n << 64n) - 1n;
const FNV_OFFSET = 0xcbf29ce484222325n;
const FNV_PRIME = 0x100000001b3n;

export function hashKey(seed, key) {
  let h = FNV_OFFSET ^ seed;
  for (const byte of Buffer.from(key, 'utf8')) {
    h ^= BigInt(byte);
    h = (h * FNV_PRIME) & MASK;
  }
  return h ^ (h >> 32n);
}

// Returns { seed, slots, table } where table[slot] is the key's index + 1,
// or 0 for an empty slot. Deterministic: the same keys give the same table.
export function findPerfectHash(keys, { slots = 2 * keys.length, maxSeeds = 1_000_000 } = {}) {
  for (let s = 1; s <= maxSeeds; s++) {
    const seed = BigInt(s);
    const table = new Array(slots).fill(0);
    let ok = true;
    for (let i = 0; i < keys.length && ok; i++) {
      const slot = Number(hashKey(seed, keys[i]) % BigInt(slots));
      if (table[slot] !== 0) ok = false;
      else table[slot] = i + 1;
    }
    if (ok) return { seed, slots, table };
  }
  throw new Error(`no collision-free seed for ${keys.length} keys in ${slots} slots`);
}
