#include "plot.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace vfit {
namespace {

std::string xml_escape(const std::string &s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            // Control characters are not allowed in XML 1.0 text.
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t') out += ' ';
            else out += c;
        }
    }
    return out;
}

std::string num(double v, int digits = 2) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", digits, v);
    return buf;
}

// A "nice" step (1, 2 or 5 times a power of ten) giving about `target` ticks.
double nice_step(double span, int target) {
    double raw = span / target, mag = std::pow(10.0, std::floor(std::log10(raw)));
    double f = raw / mag;
    return (f < 1.5 ? 1 : f < 3 ? 2 : f < 7 ? 5 : 10) * mag;
}

std::string tick_label(double v, double step) {
    int digits = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
    if (std::fabs(v) < step * 1e-9) v = 0;
    return num(v, digits);
}

}  // namespace

std::string render_svg(const std::vector<double> &x, const Result &res, const std::string &title,
                       const std::string &xlabel) {
    const double W = 760, H = 460, left = 70, right = 20, top = 46, bottom = 62;
    const double pw = W - left - right, ph = H - top - bottom;
    const vhf_summary &a = res.summary;

    // Histogram: about sqrt(n) bins of a nice width, as a density.
    double span = a.max - a.min;
    int target = std::min(60, std::max(8, static_cast<int>(std::ceil(std::sqrt(double(a.n))))));
    double bw = nice_step(span, target);
    double h0 = std::floor(a.min / bw) * bw;
    int nb = std::max(1, static_cast<int>(std::ceil((a.max - h0) / bw - 1e-9)));
    if (h0 + nb * bw <= a.max) ++nb;
    std::vector<int> counts(static_cast<size_t>(nb), 0);
    for (double v : x) {
        int k = std::min(nb - 1, std::max(0, static_cast<int>(std::floor((v - h0) / bw))));
        ++counts[static_cast<size_t>(k)];
    }

    // The x range: the histogram plus a margin where the densities fade.
    double x0 = std::min(h0, a.min - 0.05 * span), x1 = std::max(h0 + nb * bw, a.max + 0.05 * span);
    const vhf_fit_info &u = res.unrestricted, &r = res.unimodal;
    const int npts = 400;
    std::vector<double> gx(npts + 1), fu(npts + 1), fr(npts + 1);
    double ymax = 0;
    for (int i = 0; i <= npts; ++i) {
        gx[i] = x0 + (x1 - x0) * i / npts;
        fu[i] = density(u, gx[i]);
        fr[i] = density(r, gx[i]);
        ymax = std::max({ymax, fu[i], fr[i]});
    }
    for (int c : counts) ymax = std::max(ymax, c / (a.n * bw));
    double ystep = nice_step(ymax * 1.35, 5);
    double y1 = std::ceil(ymax * 1.35 / ystep) * ystep;

    auto X = [&](double v) { return left + (v - x0) / (x1 - x0) * pw; };
    auto Y = [&](double v) { return top + ph - v / y1 * ph; };

    std::ostringstream s;
    s << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << W << "\" height=\"" << H
      << "\" viewBox=\"0 0 " << W << ' ' << H
      << "\" font-family=\"DejaVu Sans, Helvetica, Arial, sans-serif\" font-size=\"13\">\n"
      << "<title>" << xml_escape(title) << "</title>\n"
      << "<rect width=\"" << W << "\" height=\"" << H << "\" fill=\"white\"/>\n"
      << "<text x=\"" << W / 2 << "\" y=\"26\" text-anchor=\"middle\" font-size=\"16\">"
      << xml_escape(title) << "</text>\n";

    // Bars.
    s << "<g fill=\"#c9d6e3\" stroke=\"#8aa1b8\" stroke-width=\"0.8\">\n";
    for (int k = 0; k < nb; ++k) {
        double dens = counts[static_cast<size_t>(k)] / (a.n * bw);
        if (dens <= 0) continue;
        double xa = X(h0 + k * bw), xb = X(h0 + (k + 1) * bw);
        s << "<rect x=\"" << num(xa) << "\" y=\"" << num(Y(dens)) << "\" width=\""
          << num(xb - xa) << "\" height=\"" << num(Y(0) - Y(dens)) << "\"/>\n";
    }
    s << "</g>\n";

    // Axes, ticks, grid and labels.
    s << "<g stroke=\"#333\" stroke-width=\"1\" fill=\"none\">\n"
      << "<line x1=\"" << left << "\" y1=\"" << Y(0) << "\" x2=\"" << left + pw << "\" y2=\""
      << Y(0) << "\"/>\n"
      << "<line x1=\"" << left << "\" y1=\"" << top << "\" x2=\"" << left << "\" y2=\"" << Y(0)
      << "\"/>\n";
    double xstep = nice_step(x1 - x0, 8);
    std::ostringstream labels;
    for (double t = std::ceil(x0 / xstep) * xstep; t <= x1 + 1e-9 * xstep; t += xstep) {
        s << "<line x1=\"" << num(X(t)) << "\" y1=\"" << Y(0) << "\" x2=\"" << num(X(t))
          << "\" y2=\"" << Y(0) + 5 << "\"/>\n";
        labels << "<text x=\"" << num(X(t)) << "\" y=\"" << Y(0) + 19
               << "\" text-anchor=\"middle\">" << tick_label(t, xstep) << "</text>\n";
    }
    for (double t = 0; t <= y1 + 1e-9 * ystep; t += ystep) {
        s << "<line x1=\"" << left - 5 << "\" y1=\"" << num(Y(t)) << "\" x2=\"" << left
          << "\" y2=\"" << num(Y(t)) << "\"/>\n";
        labels << "<text x=\"" << left - 8 << "\" y=\"" << num(Y(t) + 4)
               << "\" text-anchor=\"end\">" << tick_label(t, ystep) << "</text>\n";
    }
    s << "</g>\n<g fill=\"#222\">\n" << labels.str()
      << "<text x=\"" << left + pw / 2 << "\" y=\"" << H - 16 << "\" text-anchor=\"middle\">"
      << xml_escape(xlabel) << "</text>\n"
      << "<text transform=\"translate(20 " << top + ph / 2
      << ") rotate(-90)\" text-anchor=\"middle\">density</text>\n</g>\n";

    // The two fitted densities and their modes.
    auto curve = [&](const std::vector<double> &f, const char *colour, const char *dash) {
        s << "<polyline fill=\"none\" stroke=\"" << colour << "\" stroke-width=\"2.2\""
          << (*dash ? std::string(" stroke-dasharray=\"") + dash + "\"" : std::string())
          << " points=\"";
        for (int i = 0; i <= npts; ++i)
            s << (i ? " " : "") << num(X(gx[i])) << ',' << num(Y(std::min(f[i], y1)));
        s << "\"/>\n";
    };
    auto marks = [&](const vhf_fit_info &fit, const char *colour, bool filled) {
        for (int k = 0; k < fit.n_modes; ++k) {
            double mx = fit.modes[k], fy = density(fit, mx);
            s << "<line x1=\"" << num(X(mx)) << "\" y1=\"" << num(Y(fy)) << "\" x2=\""
              << num(X(mx)) << "\" y2=\"" << Y(0) << "\" stroke=\"" << colour
              << "\" stroke-width=\"1\" stroke-dasharray=\"2 3\"/>\n"
              << "<circle cx=\"" << num(X(mx)) << "\" cy=\"" << num(Y(fy)) << "\" r=\"5\" fill=\""
              << (filled ? colour : "white") << "\" stroke=\"" << colour
              << "\" stroke-width=\"2\"/>\n";
        }
    };
    const char *blue = "#1f5fa8", *orange = "#d9661f";
    curve(fu, blue, "");
    curve(fr, orange, "7 5");
    marks(res.unrestricted, blue, true);
    marks(res.unimodal, orange, false);

    // Legend, top right.
    double lx = left + pw - 300, ly = top + 8;
    auto modes_text = [](const vhf_fit_info &f) {
        std::string t = f.n_modes == 1 ? "1 mode" : std::to_string(f.n_modes) + " modes";
        return t;
    };
    s << "<g>\n<rect x=\"" << lx << "\" y=\"" << ly << "\" width=\"292\" height=\"78\" fill=\"white\""
      << " fill-opacity=\"0.9\" stroke=\"#999\"/>\n"
      << "<rect x=\"" << lx + 10 << "\" y=\"" << ly + 9 << "\" width=\"22\" height=\"12\" fill=\"#c9d6e3\""
      << " stroke=\"#8aa1b8\"/>\n"
      << "<text x=\"" << lx + 40 << "\" y=\"" << ly + 20 << "\">sample (n = " << a.n << ")</text>\n"
      << "<line x1=\"" << lx + 8 << "\" y1=\"" << ly + 39 << "\" x2=\"" << lx + 34 << "\" y2=\""
      << ly + 39 << "\" stroke=\"" << blue << "\" stroke-width=\"2.2\"/>\n"
      << "<circle cx=\"" << lx + 21 << "\" cy=\"" << ly + 39 << "\" r=\"4\" fill=\"" << blue << "\"/>\n"
      << "<text x=\"" << lx + 40 << "\" y=\"" << ly + 43 << "\">unrestricted fit, "
      << modes_text(res.unrestricted) << "</text>\n"
      << "<line x1=\"" << lx + 8 << "\" y1=\"" << ly + 62 << "\" x2=\"" << lx + 34 << "\" y2=\""
      << ly + 62 << "\" stroke=\"" << orange << "\" stroke-width=\"2.2\" stroke-dasharray=\"7 5\"/>\n"
      << "<circle cx=\"" << lx + 21 << "\" cy=\"" << ly + 62 << "\" r=\"4\" fill=\"white\" stroke=\""
      << orange << "\" stroke-width=\"2\"/>\n"
      << "<text x=\"" << lx + 40 << "\" y=\"" << ly + 66 << "\">best unimodal fit (null), "
      << modes_text(res.unimodal) << "</text>\n</g>\n";
    s << "</svg>\n";
    return s.str();
}

void write_file_atomically(const std::string &path, const std::string &content) {
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty()) throw std::runtime_error(path + ": not a file name");
    std::string tmpl = dir + "/." + base + ".tmp-XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) throw std::runtime_error(path + ": cannot create a file in " + dir + ": " +
                                         std::strerror(errno));
    std::string tmp(name.data());
    auto fail = [&](const std::string &what) {
        int e = errno;
        if (fd >= 0) close(fd);
        unlink(tmp.c_str());
        throw std::runtime_error(path + ": " + what + ": " + std::strerror(e));
    };
    // mkstemp makes the file private; give it the mode a new file would get.
    mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd, 0666 & ~mask) != 0) fail("cannot set the file mode");
    const char *p = content.data();
    size_t left = content.size();
    while (left > 0) {
        ssize_t w = write(fd, p, left);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) fail("write failed");
        p += w;
        left -= static_cast<size_t>(w);
    }
    if (fsync(fd) != 0) fail("write failed");
    int rc = close(fd);
    fd = -1;
    if (rc != 0) fail("write failed");
    if (rename(tmp.c_str(), path.c_str()) != 0) fail("cannot replace");
}

}  // namespace vfit
