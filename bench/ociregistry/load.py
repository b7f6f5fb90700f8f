#!/usr/bin/env python3
"""Keep-alive HEAD load (wrk cannot read answers to HEAD): load.py URL CONNECTIONS SECONDS.
Prints requests per second. Client-bound at a few thousand requests per second."""
import http.client, sys, threading, time, urllib.parse

url = urllib.parse.urlsplit(sys.argv[1])
connections, seconds = int(sys.argv[2]), float(sys.argv[3])
counts = [0] * connections
stop = time.monotonic() + seconds

def worker(i):
    conn = http.client.HTTPConnection(url.hostname, url.port)
    while time.monotonic() < stop:
        conn.request("HEAD", url.path)
        r = conn.getresponse()
        r.read()
        if r.status == 200:
            counts[i] += 1

threads = [threading.Thread(target=worker, args=(i,)) for i in range(connections)]
start = time.monotonic()
for t in threads: t.start()
for t in threads: t.join()
print("%.2f" % (sum(counts) / (time.monotonic() - start)))
