#include "plot.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>

#ifdef VARNHOLT_FIT_PNG
#include <cairo.h>
#include <librsvg/rsvg.h>
#endif

namespace vfit {
namespace {

// The length of the valid UTF-8 sequence at s[i], or 0 if there is none
// (a stray byte, an overlong form, a surrogate or a code point past U+10FFFF).
size_t utf8_length(const std::string &s, size_t i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return 1;
    size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (len == 0 || c > 0xF4 || i + len > s.size()) return 0;
    unsigned cp = c & (0x3F >> (len - 1));
    for (size_t k = 1; k < len; ++k) {
        const unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (d & 0x3F);
    }
    const unsigned least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

// Text for XML: markup characters escaped, control characters (not allowed
// in XML 1.0) as spaces, and bytes that are not UTF-8 (a file or column name
// in another encoding) as U+FFFD, so the document always parses.
std::string xml_escape(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        const char c = s[i];
        const size_t len = utf8_length(s, i);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        if (len > 1) {
            out.append(s, i, len);
            i += len;
            continue;
        }
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t') out += ' ';
            else out += c;
        }
        ++i;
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

// The step the sample was recorded to: the greatest common step of its
// distinct values, or 0 when it has none to speak of (continuous data).
//
// The candidate is the smallest gap between distinct values. Walking up the
// sorted values, each must lie within kOffGrid of a step of the grid from
// the smallest value, and the step is re-estimated from the longest stretch
// seen so far, which cancels the rounding error of the first gap; a final
// pass checks every value against the estimate that the walk ends with.
double resolution(std::vector<double> v) {
    // How far (a fraction of a step) a value may sit off the grid and still
    // count as on it: well above what reading decimals into doubles, or a
    // pass through single precision, moves a value (under 1e-3 of a step
    // for values within 10^4 steps of zero), and small enough that values
    // off any grid fail within a few of them.
    constexpr double kOffGrid = 0.01;
    // Values closer than this (relative to the sample's magnitude) are one
    // value that arithmetic put in two binary neighbours (0.1 + 0.2 and
    // 0.3), not a step of the record. It also bounds a step from below, so
    // the span is at most 1e9 steps and step numbers fit any integer.
    constexpr double kSame = 1e-9;
    std::sort(v.begin(), v.end());
    if (v.size() < 2) return 0;
    const double scale = std::max({std::fabs(v.front()), std::fabs(v.back()), v.back() - v.front()});
    std::vector<double> d{v.front()};
    for (double t : v)
        if (t - d.back() > kSame * scale) d.push_back(t);
    if (d.size() < 2) return 0;
    double h = HUGE_VAL;
    for (size_t i = 1; i < d.size(); ++i) h = std::min(h, d[i] - d[i - 1]);
    auto on_grid = [&](double t, double step, double &k) {
        const double q = (t - d.front()) / step;
        k = std::nearbyint(q);
        return std::fabs(q - k) <= kOffGrid;
    };
    double k = 0;
    for (size_t i = 1; i < d.size(); ++i) {
        if (!on_grid(d[i], h, k)) return 0;
        h = (d[i] - d.front()) / k;
    }
    for (double t : d)
        if (!on_grid(t, h, k)) return 0;
    return h;
}

// The histogram: bins [edge0 + k width, edge0 + (k + 1) width) and their counts.
struct Histogram {
    double edge0 = 0, width = 1;
    std::vector<int> counts;
};

// About sqrt(n) bins (8 to 60) of a nice width (1, 2 or 5 times a power of
// ten). For data recorded to a step h (see resolution) the width is rounded
// to a whole multiple m >= 1 of h and the edges sit half a step from the
// recorded values, at min - h/2 + j m h: every bin then holds exactly m
// steps of the grid, so no bin is empty or doubled because its edges fall
// between or onto recorded values. A value's bin is then counted from its
// step number, not from a division that could round across an edge.
Histogram histogram(const std::vector<double> &x, const vhf_summary &a) {
    Histogram hist;
    const double span = a.max - a.min;
    const int target = std::min(60, std::max(8, static_cast<int>(std::ceil(std::sqrt(double(a.n))))));
    double bw = nice_step(span, target);
    const double h = resolution(x);
    if (h > 0) {
        const double m = std::max(1.0, std::nearbyint(bw / h));
        hist.width = m * h;
        hist.edge0 = a.min - h / 2;
        const long long steps = std::llround(span / h);
        const int nb = static_cast<int>(steps / static_cast<long long>(m)) + 1;
        hist.counts.assign(static_cast<size_t>(nb), 0);
        for (double v : x) {
            long long k = std::llround((v - a.min) / h) / static_cast<long long>(m);
            k = std::min<long long>(nb - 1, std::max(0LL, k));
            ++hist.counts[static_cast<size_t>(k)];
        }
        return hist;
    }
    hist.width = bw;
    hist.edge0 = std::floor(a.min / bw) * bw;
    int nb = std::max(1, static_cast<int>(std::ceil((a.max - hist.edge0) / bw - 1e-9)));
    if (hist.edge0 + nb * bw <= a.max) ++nb;
    hist.counts.assign(static_cast<size_t>(nb), 0);
    for (double v : x) {
        int k = std::min(nb - 1, std::max(0, static_cast<int>(std::floor((v - hist.edge0) / bw))));
        ++hist.counts[static_cast<size_t>(k)];
    }
    return hist;
}

// A reason's name as words: "past_ends" is "past ends".
std::string spaced(const char *name) {
    std::string w = name ? name : "";
    for (char &c : w)
        if (c == '_') c = ' ';
    return w;
}

// The test's numbers in one line: LR and the p-value, or why there is none
// (the engine's reason).
std::string test_line(const Result &r) {
    const vhf_summary &s = r.summary;
    std::string t = "LR = " + num(s.lr, 2);
    if (!r.why.has_p_value) return t + ", no p-value (" + spaced(r.why.reason_name) + ")";
    if (r.p.method == VHF_P_LR_ZERO) return "LR = 0: p = 1";
    if (r.p.method == VHF_P_ASYMPTOTIC) return t + ", asymptotic p = " + num(s.p_value, 3);
    return t + ", bootstrap p = " + num(s.p_value, 3) + " (B = " + std::to_string(s.bootstrap) + ")";
}

// The verdict in a few words, with the engine's reason.
std::string verdict(const Result &r) {
    const std::string p = r.why.has_p_value ? " (p = " + num(r.summary.p_value, 3) + ")" : "";
    const std::string why = spaced(r.why.reason_name);
    if (r.verdict == "two modes") return "two modes" + p;
    if (r.verdict == "fragile") return "a fragile second mode: " + why + p;
    if (r.verdict == "no evidence") return "no evidence of a second mode: " + why + p;
    return "the best fit has two modes; no p-value (" + why + ")";
}

std::string modes_text(const vhf_fit_info &f) {
    return f.n_modes == 1 ? "1 mode" : std::to_string(f.n_modes) + " modes";
}

// The plot's frame: its size and margins, and the data's ranges mapped onto it.
struct Frame {
    double W = 760, H = 480, left = 70, right = 20, top = 70, bottom = 62;
    double pw = W - left - right, ph = H - top - bottom;
    double x0 = 0, x1 = 1;     // the x range
    double y1 = 1, ystep = 1;  // the top of the y axis and its tick step
    double X(double v) const { return left + (v - x0) / (x1 - x0) * pw; }
    double Y(double v) const { return top + ph - v / y1 * ph; }
};

// The SVG's start: its size, title, and the verdict and test under it.
void write_head(std::ostream &s, const Frame &f, const Result &res, const std::string &title) {
    s << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << f.W << "\" height=\"" << f.H
      << "\" viewBox=\"0 0 " << f.W << ' ' << f.H
      << "\" font-family=\"DejaVu Sans, Helvetica, Arial, sans-serif\" font-size=\"13\">\n"
      << "<title>" << xml_escape(title) << "</title>\n"
      << "<rect width=\"" << f.W << "\" height=\"" << f.H << "\" fill=\"white\"/>\n"
      << "<text x=\"" << f.W / 2 << "\" y=\"26\" text-anchor=\"middle\" font-size=\"16\">"
      << xml_escape(title) << "</text>\n"
      << "<text xml:space=\"preserve\" x=\"" << f.W / 2 << "\" y=\"50\" text-anchor=\"middle\" font-size=\"14\" fill=\"#222\">"
      << "<tspan font-weight=\"bold\">" << xml_escape(verdict(res)) << "</tspan>"
      << "<tspan fill=\"#555\">   \xC2\xB7   " << xml_escape(test_line(res)) << "</tspan></text>\n";
}

// The histogram's bars, as densities.
void write_bars(std::ostream &s, const Frame &f, const Histogram &hist, long long n) {
    const double bw = hist.width, h0 = hist.edge0;
    s << "<g fill=\"#c9d6e3\" stroke=\"#8aa1b8\" stroke-width=\"0.8\">\n";
    for (size_t k = 0; k < hist.counts.size(); ++k) {
        double dens = hist.counts[k] / (n * bw);
        if (dens <= 0) continue;
        double xa = f.X(h0 + static_cast<double>(k) * bw), xb = f.X(h0 + static_cast<double>(k + 1) * bw);
        s << "<rect x=\"" << num(xa) << "\" y=\"" << num(f.Y(dens)) << "\" width=\""
          << num(xb - xa) << "\" height=\"" << num(f.Y(0) - f.Y(dens)) << "\"/>\n";
    }
    s << "</g>\n";
}

// The axes, their ticks and labels.
void write_axes(std::ostream &s, const Frame &f, const std::string &xlabel) {
    s << "<g stroke=\"#333\" stroke-width=\"1\" fill=\"none\">\n"
      << "<line x1=\"" << f.left << "\" y1=\"" << f.Y(0) << "\" x2=\"" << f.left + f.pw << "\" y2=\""
      << f.Y(0) << "\"/>\n"
      << "<line x1=\"" << f.left << "\" y1=\"" << f.top << "\" x2=\"" << f.left << "\" y2=\"" << f.Y(0)
      << "\"/>\n";
    double xstep = nice_step(f.x1 - f.x0, 8);
    std::ostringstream labels;
    for (double t = std::ceil(f.x0 / xstep) * xstep; t <= f.x1 + 1e-9 * xstep; t += xstep) {
        s << "<line x1=\"" << num(f.X(t)) << "\" y1=\"" << f.Y(0) << "\" x2=\"" << num(f.X(t))
          << "\" y2=\"" << f.Y(0) + 5 << "\"/>\n";
        labels << "<text x=\"" << num(f.X(t)) << "\" y=\"" << f.Y(0) + 19
               << "\" text-anchor=\"middle\">" << tick_label(t, xstep) << "</text>\n";
    }
    for (double t = 0; t <= f.y1 + 1e-9 * f.ystep; t += f.ystep) {
        s << "<line x1=\"" << f.left - 5 << "\" y1=\"" << num(f.Y(t)) << "\" x2=\"" << f.left
          << "\" y2=\"" << num(f.Y(t)) << "\"/>\n";
        labels << "<text x=\"" << f.left - 8 << "\" y=\"" << num(f.Y(t) + 4)
               << "\" text-anchor=\"end\">" << tick_label(t, f.ystep) << "</text>\n";
    }
    s << "</g>\n<g fill=\"#222\">\n" << labels.str()
      << "<text x=\"" << f.left + f.pw / 2 << "\" y=\"" << f.H - 16 << "\" text-anchor=\"middle\">"
      << xml_escape(xlabel) << "</text>\n"
      << "<text transform=\"translate(20 " << f.top + f.ph / 2
      << ") rotate(-90)\" text-anchor=\"middle\">density</text>\n</g>\n";
}

const char *const kBlue = "#1f5fa8", *const kOrange = "#d9661f", *const kGreen = "#2e8b3e";
const char *const kDashNull = "7 5", *const kDashTwo = "2 3";

// The legend, top right: one row for the bars and one for each curve.
void write_legend(std::ostream &s, const Frame &f, const Result &res) {
    const double lw = 300, lx = f.left + f.pw - lw - 8, ly = f.top + 6, row = 23;
    s << "<g>\n<rect x=\"" << lx << "\" y=\"" << ly << "\" width=\"" << lw << "\" height=\""
      << 4 * row + 8 << "\" fill=\"white\" fill-opacity=\"0.9\" stroke=\"#999\"/>\n"
      << "<rect x=\"" << lx + 10 << "\" y=\"" << ly + 9 << "\" width=\"22\" height=\"12\" fill=\"#c9d6e3\""
      << " stroke=\"#8aa1b8\"/>\n"
      << "<text x=\"" << lx + 40 << "\" y=\"" << ly + 20 << "\">sample (n = " << res.summary.n << ")</text>\n";
    auto entry = [&](int i, const char *colour, const char *dash, bool filled, const std::string &text) {
        const double yy = ly + 15 + i * row;
        s << "<line x1=\"" << lx + 8 << "\" y1=\"" << yy << "\" x2=\"" << lx + 34 << "\" y2=\"" << yy
          << "\" stroke=\"" << colour << "\" stroke-width=\"2.2\""
          << (*dash ? std::string(" stroke-dasharray=\"") + dash + "\"" : std::string()) << "/>\n"
          << "<circle cx=\"" << lx + 21 << "\" cy=\"" << yy << "\" r=\"4\" fill=\""
          << (filled ? colour : "white") << "\" stroke=\"" << colour << "\" stroke-width=\"2\"/>\n"
          << "<text x=\"" << lx + 40 << "\" y=\"" << yy + 4 << "\">" << xml_escape(text) << "</text>\n";
    };
    entry(1, kBlue, "", true, "unrestricted fit, " + modes_text(res.unrestricted));
    entry(2, kOrange, kDashNull, false, "best unimodal fit (null), " + modes_text(res.unimodal));
    entry(3, kGreen, kDashTwo, true, "two-sigma fit (penalised), " + modes_text(res.two_sigma));
    s << "</g>\n";
}

}  // namespace

std::string render_svg(const std::vector<double> &x, const Result &res, const std::string &title,
                       const std::string &xlabel) {
    const vhf_summary &a = res.summary;
    const Histogram hist = histogram(x, a);
    const double bw = hist.width, h0 = hist.edge0;
    const int nb = static_cast<int>(hist.counts.size());
    const double span = a.max - a.min;

    // The x range: the histogram plus a margin where the densities fade.
    Frame f;
    f.x0 = std::min(h0, a.min - 0.05 * span);
    f.x1 = std::max(h0 + nb * bw, a.max + 0.05 * span);
    const vhf_fit_info &u = res.unrestricted, &r = res.unimodal, &t2 = res.two_sigma;
    const int npts = 400;
    std::vector<double> gx(npts + 1), fu(npts + 1), fr(npts + 1), ft(npts + 1);
    double ymax = 0;
    for (int i = 0; i <= npts; ++i) {
        gx[i] = f.x0 + (f.x1 - f.x0) * i / npts;
        fu[i] = density(u, gx[i]);
        fr[i] = density(r, gx[i]);
        ft[i] = density(t2, gx[i]);
        ymax = std::max({ymax, fu[i], fr[i], ft[i]});
    }
    for (int c : hist.counts) ymax = std::max(ymax, c / (a.n * bw));
    // Headroom above the tallest bar or curve: the legend's four rows take
    // the top third of the plot.
    const double headroom = 1.5;
    f.ystep = nice_step(ymax * headroom, 5);
    f.y1 = std::ceil(ymax * headroom / f.ystep) * f.ystep;

    std::ostringstream s;
    write_head(s, f, res, title);
    write_bars(s, f, hist, a.n);
    write_axes(s, f, xlabel);

    // The three fitted densities and their modes.
    auto curve = [&](const std::vector<double> &d, const char *colour, const char *dash) {
        s << "<polyline fill=\"none\" stroke=\"" << colour << "\" stroke-width=\"2.2\""
          << (*dash ? std::string(" stroke-dasharray=\"") + dash + "\"" : std::string())
          << " points=\"";
        for (int i = 0; i <= npts; ++i)
            s << (i ? " " : "") << num(f.X(gx[i])) << ',' << num(f.Y(std::min(d[i], f.y1)));
        s << "\"/>\n";
    };
    auto marks = [&](const vhf_fit_info &fit, const char *colour, bool filled) {
        for (int k = 0; k < fit.n_modes; ++k) {
            double mx = fit.modes[k], fy = std::min(density(fit, mx), f.y1);
            s << "<line x1=\"" << num(f.X(mx)) << "\" y1=\"" << num(f.Y(fy)) << "\" x2=\""
              << num(f.X(mx)) << "\" y2=\"" << f.Y(0) << "\" stroke=\"" << colour
              << "\" stroke-width=\"1\" stroke-dasharray=\"2 3\"/>\n"
              << "<circle cx=\"" << num(f.X(mx)) << "\" cy=\"" << num(f.Y(fy)) << "\" r=\"5\" fill=\""
              << (filled ? colour : "white") << "\" stroke=\"" << colour
              << "\" stroke-width=\"2\"/>\n";
        }
    };
    // The dotted two-sigma curve last: it often lies on the unrestricted one,
    // which then shows between its dots.
    curve(fu, kBlue, "");
    curve(fr, kOrange, kDashNull);
    curve(ft, kGreen, kDashTwo);
    marks(t2, kGreen, true);
    marks(u, kBlue, true);
    marks(r, kOrange, false);

    write_legend(s, f, res);
    s << "</svg>\n";
    return s.str();
}

PlotFormat plot_format(const std::string &path) {
    size_t dot = path.rfind('.'), slash = path.rfind('/');
    std::string suffix = dot == std::string::npos || (slash != std::string::npos && dot < slash)
                             ? std::string()
                             : path.substr(dot + 1);
    for (char &c : suffix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (suffix == "svg") return PlotFormat::svg;
    if (suffix == "png") {
        if (!png_supported())
            throw std::invalid_argument("--plot " + path +
                                        ": this varnholt-fit was built without librsvg and cannot "
                                        "write PNG; use a .svg file");
        return PlotFormat::png;
    }
    throw std::invalid_argument("--plot " + path +
                                ": the file's suffix chooses the format: .svg or .png");
}

#ifdef VARNHOLT_FIT_PNG
bool png_supported() { return true; }

std::string svg_to_png(const std::string &svg) {
    GError *error = nullptr;
    RsvgHandle *handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8 *>(svg.data()),
                                                   svg.size(), &error);
    auto fail = [&](const std::string &what) -> std::runtime_error {
        std::string m = "cannot draw the plot as PNG: " + what;
        if (error) {
            m += std::string(": ") + error->message;
            g_error_free(error);
            error = nullptr;
        }
        return std::runtime_error(m);
    };
    if (!handle) throw fail("the SVG does not parse");
    gdouble w = 0, h = 0;
    if (!rsvg_handle_get_intrinsic_size_in_pixels(handle, &w, &h) || !(w >= 1 && h >= 1)) {
        g_object_unref(handle);
        throw fail("the SVG has no size");
    }
    const int pw = static_cast<int>(std::ceil(w)), ph = static_cast<int>(std::ceil(h));
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph);
    cairo_t *cr = cairo_create(surface);
    const RsvgRectangle viewport{0, 0, w, h};
    const bool drawn = rsvg_handle_render_document(handle, cr, &viewport, &error);
    cairo_destroy(cr);
    g_object_unref(handle);
    std::string png;
    cairo_status_t st = cairo_surface_status(surface);
    if (drawn && st == CAIRO_STATUS_SUCCESS) {
        st = cairo_surface_write_to_png_stream(
            surface,
            [](void *closure, const unsigned char *data, unsigned int length) {
                static_cast<std::string *>(closure)->append(reinterpret_cast<const char *>(data), length);
                return CAIRO_STATUS_SUCCESS;
            },
            &png);
    }
    cairo_surface_destroy(surface);
    if (!drawn) throw fail("librsvg failed");
    if (st != CAIRO_STATUS_SUCCESS) throw fail(cairo_status_to_string(st));
    return png;
}
#else
bool png_supported() { return false; }

std::string svg_to_png(const std::string &) {
    throw std::runtime_error("this varnholt-fit was built without librsvg and cannot write PNG");
}
#endif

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
