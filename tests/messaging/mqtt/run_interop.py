#!/usr/bin/env python3
"""Runs the MQTT interoperability suite's client tests against a broker.

usage: run_interop.py <suite interoperability folder> <host> <port> [tests...]

The suite's package imports its broker half, which the kept copy leaves out; an empty stand-in
module takes its place. Its main reads the host and port from the command line and then hands the
same command line to unittest, which would not know the options: unittest gets the program name
alone. The tests themselves run unchanged.
"""
import os
import sys
import types
import unittest

suite, host, port = sys.argv[1], sys.argv[2], sys.argv[3]
sys.path.insert(0, suite)
os.chdir(suite)
sys.modules["mqtt.brokers"] = types.ModuleType("mqtt.brokers")
# The long options: the suite's check for --help takes "-h" (a part of "--help") for it.
tests = sys.argv[4:]
sys.argv = ["client_test.py", "--hostname=" + host, "--port=" + port]
suite_module = types.ModuleType("client_test")
suite_module.__name__ = "__main__"
run_tests = unittest.main
unittest.main = lambda *args, **kwargs: run_tests(module=suite_module, argv=["client_test.py"] + tests)
with open(os.path.join(suite, "client_test.py")) as f:
    code = compile(f.read(), "client_test.py", "exec")
exec(code, suite_module.__dict__)
