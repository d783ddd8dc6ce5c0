"""A screen run as tasks on the workers of a dask.distributed cluster.

Imported only when `screen` is given a client, so that neither Dask nor
distributed is needed otherwise. The tasks are functions of _screen, which
each worker imports (the package must be importable there) and which load
the module and the engine in the worker's own process.
"""
import math

import numpy as np

from . import _engine, _screen


def _client_type():
    try:
        import distributed
    except ImportError:
        raise ImportError("screen(client=...) needs dask.distributed "
                          "(Debian: python3-distributed)") from None
    return distributed


def _is_large(x, B):
    return B > 0 and (x.size >= _screen.SPLIT_N or B * x.size >= _screen.SPLIT_WORK)


def _ranges(B, workers):
    """[0, B) in about `workers` ranges of at least RANGE_MIN replicates."""
    k = max(1, min(workers, B // _screen.RANGE_MIN))
    edges = [B * j // k for j in range(k + 1)]
    return list(zip(edges[:-1], edges[1:]))


def screen(client, items, opts, nan_policy, engine, module_path, report, libraries):
    distributed = _client_type()
    if not isinstance(client, distributed.Client):
        raise TypeError(f"client must be a dask.distributed.Client, not {type(client).__name__}")
    if libraries is not None:
        if not isinstance(libraries, dict) or set(libraries) - {"module", "engine"}:
            raise ValueError("worker_libraries must be a dict with the keys 'module' and/or "
                             "'engine' (paths on the workers)")
        for k, v in libraries.items():
            if v is not None and not isinstance(v, str):
                raise TypeError(f"worker_libraries[{k!r}] must be a str path, not {type(v).__name__}")
    workers = max(1, sum(client.nthreads().values()))
    B = opts["bootstrap"]
    rows = [None] * len(items)
    small, large = [], []
    for i, (name, values) in enumerate(items):
        got = _screen._prepare(name, values, nan_policy)
        if isinstance(got, dict):
            rows[i] = got
        elif _is_large(got[0], B):
            large.append((i, name, got[0], got[1]))
        else:
            small.append((i, name, got[0], got[1]))

    total = len(items)
    done = sum(r is not None for r in rows)
    if report is not None:
        report(done, total)

    size = max(1, min(_screen.BATCH_MAX, math.ceil(len(small) / (_screen.BATCHES_PER_THREAD * workers))))
    futures = {}  # future: what it is
    for j in range(0, len(small), size):
        batch = small[j:j + size]
        f = client.submit(_screen.run_batch, libraries, opts, batch, pure=False,
                          key=f"varnholt-screen-batch-{j}-{_token()}")
        futures[f] = ("batch", len(batch))

    # The large samples: this process fits each (the fits are deterministic,
    # the workers' give the same bits) and takes the ranges' LR* into its
    # handle; a sample whose fit is refused or has LR = 0 needs no task.
    handles, waiting = {}, {}
    try:
        for i, name, x, dropped in large:
            row = _screen._empty_row(name)
            row["n"] = int(x.size)
            an = _engine.Analysis(engine)

            def refused(status, an=an, row=row, dropped=dropped):
                if status not in _screen._SAMPLE_FAULTS:
                    an.check(status)
                suffix = (f" ({dropped} missing value{'s' if dropped > 1 else ''} dropped)"
                          if dropped else "")
                row["error"] = an._c.vhf_message(an._h).decode("utf-8", "replace") + suffix
                return row

            seed = _screen._seed_of(engine, opts["seed"], _screen._name_bytes(name))
            if _screen._configure(an, module_path, dict(opts, gof_bootstrap=0), x, seed,
                                  refused) is not None:
                an.close()
                rows[i] = row
                done += 1
                continue
            an.set_threads(0)  # every local core for the fit
            st = an._c.vhf_fit(an._h)
            if st != _engine.OK:
                refused(st)
                an.close()
                rows[i] = row
                done += 1
                continue
            s = an.summary()
            lr = s.lr
            parts = [] if s.p_value_without_replicates else _ranges(B, workers)
            handles[i] = (an, row, lr)
            waiting[i] = len(parts) + (1 if opts["gof_bootstrap"] > 0 else 0)
            for begin, end in parts:
                f = client.submit(_screen.run_range, libraries, opts, name, x, begin, end, pure=False,
                                  key=f"varnholt-screen-range-{i}-{begin}-{_token()}")
                futures[f] = ("range", i, begin, end)
            if opts["gof_bootstrap"] > 0:
                f = client.submit(_screen.run_gof, libraries, opts, name, x, pure=False,
                                  key=f"varnholt-screen-gof-{i}-{_token()}")
                futures[f] = ("gof", i)
            if waiting[i] == 0:
                done += _finish(i, handles, rows)
        if report is not None:
            report(done, total)

        for f in distributed.as_completed(list(futures)):
            what = futures.pop(f)
            result = f.result()  # a task's error (also a worker lost too often) is raised here
            f.release()
            if what[0] == "batch":
                for i, row in result:
                    rows[i] = row
                done += what[1]
            else:
                i = what[1]
                an, row, lr = handles[i]
                if what[0] == "range":
                    lr_worker, lr_star, version = result
                    if lr_worker != lr:
                        raise _engine.EngineError(
                            f"sample {row['sample']!r}: a worker's engine ({version}) fits the data to "
                            f"LR = {lr_worker!r}, this process's ({engine.version}) to LR = {lr!r}; "
                            "the workers and this process must use the same engine and module",
                            _engine.ERR_INTERNAL, "internal")
                    begin, end = what[2], what[3]
                    lr_star = np.ascontiguousarray(lr_star, dtype=np.float64)
                    if lr_star.shape != (end - begin,):
                        raise _engine.EngineError(
                            f"sample {row['sample']!r}: a task returned {lr_star.size} replicates "
                            f"for the range [{begin}, {end})", _engine.ERR_INTERNAL, "internal")
                    an.check(an._c.vhf_put_replicates(
                        an._h, begin, end, lr_star.ctypes.data_as(_engine.ctypes.POINTER(_engine._D))))
                else:
                    row["gof_p_value"] = result
                waiting[i] -= 1
                if waiting[i] == 0:
                    done += _finish(i, handles, rows)
            if report is not None:
                report(done, total)
    except BaseException:
        client.cancel(list(futures))
        raise
    finally:
        for an, _, _ in handles.values():
            an.close()
    return rows


def _finish(i, handles, rows):
    """The row of a large sample once all its tasks are in; its handle is
    released."""
    an, row, _ = handles.pop(i)
    try:
        gof = row["gof_p_value"]
        _screen._fill(row, an)
        row["gof_p_value"] = gof
    finally:
        an.close()
    rows[i] = row
    return 1


def _token():
    import uuid
    return uuid.uuid4().hex
