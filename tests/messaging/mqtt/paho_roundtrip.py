#!/usr/bin/env python3
"""One message through a broker with python3-paho-mqtt at a QoS: subscribe, publish, receive.

usage: paho_roundtrip.py <port> <qos>; prints the payload received, exits 1 when none came.
"""
import sys
import threading

import paho.mqtt.client as mqtt

port, qos = int(sys.argv[1]), int(sys.argv[2])
got = threading.Event()
received = []


def on_connect(client, userdata, flags, rc):
    client.subscribe("paho/roundtrip", qos)


def on_subscribe(client, userdata, mid, granted):
    client.publish("paho/roundtrip", "paho at qos %d" % qos, qos)


def on_message(client, userdata, message):
    received.append((message.payload.decode(), message.qos))
    got.set()


client = mqtt.Client(client_id="paho-%d" % qos, clean_session=True)
client.username_pw_set("admin", "qzeb5871")
client.on_connect = on_connect
client.on_subscribe = on_subscribe
client.on_message = on_message
client.connect("127.0.0.1", port, keepalive=10)
client.loop_start()
ok = got.wait(10)
client.disconnect()
client.loop_stop()
if not ok:
    sys.exit(1)
print("%s @%d" % received[0])
