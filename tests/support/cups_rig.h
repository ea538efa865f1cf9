#pragma once

// A CUPS scheduler of the test's own (its socket in a temporary folder, CUPS_SERVER pointing
// there) with a queue that throws its jobs away ("devctl-null", the default) and one that refuses
// jobs ("devctl-refusing"), and on request a cups-pdf queue "devctl-pdf" writing PDF files.
// scheduler() must run before the test's QApplication starts, so that Qt's CUPS support asks
// this scheduler.

#include "support/tempdir.h"

#include <QRegularExpression>
#include <QString>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cups/cups.h>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace devctl::test {

// Set before the test's QApplication starts, so Qt's CUPS support asks our scheduler.
struct Scheduler {
    devctl::test::TempDir dir;
    pid_t pid = -1;
    bool running = false;

    Scheduler() {
        const std::string d = dir.path();
        setenv("CUPS_SERVER", (d + "/cups.sock").c_str(), 1);
        setenv("FONTCONFIG_FILE", DEVCTL_SOURCE_DIR "/app/shell/fonts.conf", 1);
        for (const char* sub : {"/etc", "/spool", "/cache", "/state", "/log", "/tmp"}) {
            std::filesystem::create_directories(d + sub);
        }
        // The filters run as lp: they must reach the spooled documents under the folder.
        using std::filesystem::perms;
        std::filesystem::permissions(d, perms::owner_all | perms::group_read | perms::group_exec |
                                            perms::others_read | perms::others_exec);
        std::filesystem::permissions(d + "/tmp", perms::all);
        // A job whose filters fail ends aborted instead of waiting in the queue to be retried.
        write(d + "/etc/cupsd.conf", "Listen " + d +
                                         "/cups.sock\nLogLevel warn\nWebInterface No\n"
                                         "ErrorPolicy abort-job\n"
                                         "Browsing Off\nDefaultAuthType None\n<Location />\n"
                                         "  Order allow,deny\n  Allow all\n</Location>\n"
                                         "<Policy default>\n  <Limit All>\n    Order deny,allow\n"
                                         "  </Limit>\n</Policy>\n");
        write(d + "/etc/cups-files.conf",
              "ServerRoot " + d + "/etc\nRequestRoot " + d + "/spool\nCacheDir " + d +
                  "/cache\nStateDir " + d + "/state\nTempDir " + d +
                  "/tmp\nServerBin /usr/lib/cups\nDataDir /usr/share/cups\nErrorLog " + d +
                  "/log/error_log\nAccessLog " + d + "/log/access_log\nPageLog " + d +
                  "/log/page_log\nPrintcap " + d + "/etc/printcap\nFileDevice Yes\n");
        pid = fork();
        if (pid == 0) {
            // The scheduler learns from SIGCHLD that a backend is done: none of it blocked.
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            signal(SIGCHLD, SIG_DFL);
            execlp("cupsd", "cupsd", "-f", "-c", (d + "/etc/cupsd.conf").c_str(), "-s",
                   (d + "/etc/cups-files.conf").c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 100 && !running; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            running = std::system("lpstat -r 2>/dev/null | grep -q 'is running'") == 0;
        }
        running =
            running &&
            std::system("lpadmin -p devctl-null -E -v file:///dev/null 2>/dev/null") == 0 &&
            std::system("lpadmin -p devctl-refusing -E -v file:///dev/null 2>/dev/null") == 0 &&
            std::system("cupsreject devctl-refusing 2>/dev/null") == 0 &&
            std::system("lpadmin -d devctl-null 2>/dev/null") == 0;
    }
    ~Scheduler() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    static void write(const std::string& path, const std::string& text) {
        FILE* f = std::fopen(path.c_str(), "w");
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }
};

inline Scheduler& scheduler() {
    static Scheduler s;
    return s;
}

// A cups-pdf queue "devctl-pdf" of the scheduler, writing its files into <scheduler>/pdf.
// cups-pdf reads its settings only from /etc/cups: the device URI cups-pdf:/<name> makes it read
// /etc/cups/cups-pdf-<name>.conf, a file of this process, removed again at the end. Its
// PostScript input comes from the pdftops filter, whose default Ghostscript renderer turns the
// CJK fonts into Type 3 fonts without text; pdftocairo keeps them.
struct PdfQueue {
    std::string skip; // why this machine has no such queue
    std::string out;
    std::string conf;
    bool ready = false;

    PdfQueue() {
        const std::string ppd = "/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd";
        if (!scheduler().running) {
            skip = "no CUPS scheduler (cupsd) runs here";
        } else if (!std::filesystem::exists("/usr/lib/cups/backend/cups-pdf") ||
                   !std::filesystem::exists(ppd)) {
            skip = "cups-pdf (printer-driver-cups-pdf) is not installed";
        } else if (geteuid() != 0) {
            skip = "cups-pdf runs only under a scheduler started as root";
        }
        if (!skip.empty()) {
            return;
        }
        const std::string d = scheduler().dir.path();
        const std::string name = "devctl-test-" + std::to_string(getpid());
        out = d + "/pdf";
        conf = "/etc/cups/cups-pdf-" + name + ".conf";
        Scheduler::write(conf, "Out " + out + "\nAnonDirName " + out + "\nSpool " + d +
                                   "/cups-pdf-spool\nLog " + d + "/log\nGSTmp " + d + "/tmp\n");
        ready = std::system(("lpadmin -p devctl-pdf -E -v cups-pdf:/" + name + " -P " + ppd +
                             " -o pdftops-renderer-default=pdftocairo 2>/dev/null")
                                .c_str()) == 0;
    }
    ~PdfQueue() {
        std::error_code ec;
        std::filesystem::remove(conf, ec);
    }

    // The state a job of the queue ends in; 0 while it has not ended after a minute (the limit
    // keeps a stuck queue from hanging the test).
    static ipp_jstate_t finalState(int id) {
        for (int i = 0; i < 600; ++i) {
            cups_job_t* jobs = nullptr;
            const int n = cupsGetJobs(&jobs, "devctl-pdf", 0, CUPS_WHICHJOBS_ALL);
            auto state = static_cast<ipp_jstate_t>(0);
            for (int k = 0; k < n; ++k) {
                if (jobs[k].id == id) {
                    state = jobs[k].state;
                }
            }
            cupsFreeJobs(n, jobs);
            if (state >= IPP_JSTATE_CANCELED) {
                return state;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return static_cast<ipp_jstate_t>(0);
    }

    // The file cups-pdf wrote for a job ("<title>-job_<id>.pdf" or "job_<id>-<user>.pdf"); ""
    // when there is none.
    std::string file(int id) const {
        static const QRegularExpression re(QStringLiteral("(^|-)job_(\\d+)[-.]"));
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(out, ec)) {
            const auto m = re.match(QString::fromStdString(e.path().filename().string()));
            if (m.hasMatch() && m.captured(2).toInt() == id) {
                return e.path().string();
            }
        }
        return {};
    }
};

inline PdfQueue& pdfQueue() {
    static PdfQueue q;
    return q;
}

} // namespace devctl::test
