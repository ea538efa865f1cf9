#!/usr/bin/python3
"""Load on an MQTT broker with python3-paho-mqtt: latency and throughput.

usage: mqtt_load.py <port> <qos> <subscribers> <messages> <rate per s, 0 = as fast as possible>

One publisher sends <messages> of 64 bytes (a V2 frame's size) to one topic at the given rate;
<subscribers> clients take every message. Prints one line: delivered count, throughput in
delivered messages per second, and the p50 and p99 latency (publish to arrival) in ms.
"""
import struct
import sys
import threading
import time

import paho.mqtt.client as mqtt

port, qos, subs, count, rate = (int(a) for a in sys.argv[1:6])
topic = "bench/%d" % time.monotonic_ns()
latencies = []
lock = threading.Lock()
done = threading.Event()
expected = count * subs


def client(name):
    c = mqtt.Client(client_id=name, clean_session=True)
    c.username_pw_set("admin", "qzeb5871")
    c.connect("127.0.0.1", port, keepalive=30)
    return c


def on_message(c, userdata, message):
    sent = struct.unpack(">d", message.payload[:8])[0]
    with lock:
        latencies.append(time.monotonic() - sent)
        if len(latencies) == expected:
            done.set()


receivers = []
for i in range(subs):
    r = client("bench-sub-%d" % i)
    r.on_message = on_message
    r.subscribe(topic, qos)
    r.loop_start()
    receivers.append(r)
time.sleep(1.0)  # every subscription in place

sender = client("bench-pub")
sender.loop_start()
start = time.monotonic()
for i in range(count):
    if rate > 0:
        due = start + i / rate
        pause = due - time.monotonic()
        if pause > 0:
            time.sleep(pause)
    sender.publish(topic, struct.pack(">d", time.monotonic()) + bytes(56), qos)
done.wait(60)
elapsed = time.monotonic() - start
for c in receivers + [sender]:
    c.loop_stop()
    c.disconnect()
with lock:
    ms = sorted(x * 1000 for x in latencies)
if not ms:
    print("delivered 0")
    sys.exit(1)
print("delivered %d throughput %.0f p50 %.2f p99 %.2f" %
      (len(ms), len(ms) / elapsed, ms[len(ms) // 2], ms[min(len(ms) - 1, int(len(ms) * 0.99))]))
