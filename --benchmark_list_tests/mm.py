import numpy as np, time, sys
for k, n in [(384,1536),(1536,384),(384,32000)]:
  for m in (1, 20):
    a = np.random.rand(m, k).astype(np.float32); w = np.random.rand(k, n).astype(np.float32)
    reps = max(3, int(2e8 / (m*k*n)))
    best = 1e9
    for _ in range(5):
      t = time.perf_counter()
      for _ in range(reps): a @ w
      best = min(best, (time.perf_counter() - t) / reps)
    print(m*k*n / best / 1e9)
