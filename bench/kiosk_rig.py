"""The simulated kiosk of the run command (sim/start.sh) for the benchmarks, on loopback ports
that are free right now instead of the demo's fixed ones, so that a benchmark can run beside a
demo: the card dispenser, scanner, token seller, coin deposit machine, V2 device, ticket eater
and IO board on pseudo-terminals, the deposit service, the label printer (standing for the
wristband and OS-214 printers too), three ticket machines with their forwarding server, the
dual-interface reader on its socket, and a wireless device on devctl's own MQTT broker. The
contactless reader is left out: it needs the machine's one pcscd. devctl runs from a throw-away
program folder on Qt's offscreen platform, without attract media. Nothing leaves loopback.
"""

import configparser
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SERIAL = (("COM1", "devctl-sim-dispenser"), ("COM2", "devctl-sim-scanner"),
          ("COM3", "devctl-sim-seller"), ("COM4", "devctl-sim-saver"),
          ("COM5", "devctl-sim-v2"), ("COM7", "devctl-sim-eater"), ("COM8", "devctl-sim-io"))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def drain(p, on_line=None):
    """Reads a simulator's output on a thread of its own, so that it never blocks on a full pipe."""

    def read():
        for line in p.stdout:
            if on_line is not None:
                on_line(line)

    threading.Thread(target=read, daemon=True).start()


class Kiosk:
    """Starts the simulators and devctl; `frontend_port` is where devctl finds its front-end,
    by default the demo front-end, which answers every heartbeat and report."""

    def __init__(self, bin_dir, frontend_port=None, label_printer=None, on_sim_line=None):
        self.bin_dir = os.path.abspath(bin_dir)
        self.run = tempfile.mkdtemp(prefix="devctl-bench-")
        self.procs = []
        self.devctl = None
        self.frontend_port = frontend_port
        self.label_printer = label_printer  # host:port of the label printer, else the simulator
        self.on_sim_line = on_sim_line or {}  # program name -> function of each output line

    def start_sim(self, name, *args):
        p = subprocess.Popen([os.path.join(self.bin_dir, name), *args], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.procs.append(p)
        return p

    def watch(self, p):
        """Reads the rest of a simulator's output, handing each line to its watcher if any."""
        drain(p, self.on_sim_line.get(os.path.basename(p.args[0])))

    def first_line(self, p, prefix):
        for line in p.stdout:
            if line.startswith(prefix):
                return line.strip()
        raise RuntimeError("a simulator did not say " + prefix)

    def pty_of(self, com, name):
        link = os.path.join(self.run, com + ".pty")
        p = self.start_sim(name, "--link-file", link)
        for _ in range(200):
            if os.path.exists(link) and os.path.getsize(link) > 0:
                break
            time.sleep(0.05)
        self.watch(p)
        return open(link).read().strip()

    def start(self):
        shutil.copy(os.path.join(self.bin_dir, "devctl"), self.run)
        for f in os.listdir(self.bin_dir):
            if f.endswith(".so") or f == "fonts.conf":
                shutil.copy(os.path.join(self.bin_dir, f), self.run)
        ptys = {com: self.pty_of(com, name) for com, name in SERIAL}
        labels = os.path.join(self.run, "labels")
        os.makedirs(labels, exist_ok=True)
        lp = self.start_sim("devctl-sim-label-printer", "--port", "0", "--out", labels)
        sim_printer = self.first_line(lp, "label printer: listening on ").split()[4].rstrip(",")
        self.watch(lp)
        if self.frontend_port is None:
            self.frontend_port = free_port()
            self.watch(self.start_sim("devctl-frontend-demo", "--port", str(self.frontend_port)))
        deposit_port, devctl_ticketer, ticket_server = free_port(), free_port(), free_port()
        self.watch(self.start_sim("devctl-deposit-service", "--port", str(deposit_port)))
        self.watch(self.start_sim("devctl-sim-ticketer", "--devctl-port", str(devctl_ticketer),
                                  "--server-port", str(ticket_server), "--machines", "3"))
        duo = os.path.join(self.run, "duoreader.sock")
        self.watch(self.start_sim("devctl-sim-duoreader", "--socket", duo))
        self.mqtt_port = free_port()

        ini = configparser.ConfigParser(interpolation=None)
        ini.optionxform = str
        ini.read(os.path.join(HERE, "..", "sim", "devctl.sim.ini"))
        config = ini["Config"]
        config["port"] = str(self.frontend_port)
        config["RFIDReader"] = "0"
        config["DuoReaderSocket"] = duo
        config["SaveTicketPort"] = str(deposit_port)
        ini["SerialPorts"] = ptys
        for n in (5, 7, 8):
            ini["ConfigComm%d" % n] = {"Comm%dUse" % n: "1", "Comm%dPort" % n: "COM%d" % n}
        ini["Ticketer"] = {"LocalPort": str(devctl_ticketer), "RemoteHost": "127.0.0.1",
                           "RemotePort": str(ticket_server)}
        ini["DeviceServers"] = {"GprsPort": str(free_port()), "SellerPort": str(free_port())}
        ini["SERVER"]["Port"] = str(self.mqtt_port)
        ini["CLIENT"] = {"Port": str(self.mqtt_port)}
        ini["LabelPrinter"] = {"Output": self.label_printer or sim_printer}
        ini["WristbandPrinter"] = {"Output": sim_printer}
        ini["LabelOS214"] = {"Output": sim_printer}
        with open(os.path.join(self.run, "devctl.ini"), "w") as f:
            ini.write(f, space_around_delimiters=False)

        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        self.started = time.monotonic()
        self.devctl = subprocess.Popen([os.path.join(self.run, "devctl")], cwd=self.run, env=env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # The wireless device, once the broker is up with the serial slots.
        if shutil.which("mosquitto_sub"):
            self.procs.append(subprocess.Popen(
                ["sh", "-c", "while :; do mosquitto_sub -h 127.0.0.1 -p %d -u admin -P qzeb5871 "
                 "-i 0A0B0C0D -c -q 1 -t DVES/0A0B0C0D -t GROUP/DVES >/dev/null 2>&1; sleep 2; "
                 "done" % self.mqtt_port], start_new_session=True))
        return self

    def stop(self):
        for p in [self.devctl] + list(reversed(self.procs)):
            if p is not None and p.poll() is None:
                if p.args[0] == "sh":
                    os.killpg(p.pid, signal.SIGTERM)
                else:
                    p.send_signal(signal.SIGTERM)
        for p in [self.devctl] + self.procs:
            if p is None:
                continue
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(self.run, ignore_errors=True)

    def __enter__(self):
        try:
            return self.start()
        except BaseException:
            self.stop()
            raise

    def __exit__(self, *exc):
        self.stop()


def cpu_seconds(pid):
    """User and system processor time of a process so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def wakeups(pid):
    """How often the process's window thread went to sleep and was woken so far (its voluntary
    context switches)."""
    with open("/proc/%d/task/%d/status" % (pid, pid)) as f:
        for line in f:
            if line.startswith("voluntary_ctxt_switches"):
                return int(line.split()[1])
    return 0
