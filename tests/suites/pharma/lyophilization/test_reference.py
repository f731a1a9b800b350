"""Excipient reference table: loading rules, lookup and the entry record."""
import builtins
import dataclasses
from importlib import resources
from pathlib import Path

import pytest

from pelorand.suites.pharma.lyophilization import reference as ref
from pelorand.suites.pharma.lyophilization.reference import ExcipientEntry, load_excipient_properties, lookup_excipient

HEADER = "name,Tg_prime_C,collapse_T_C,eutectic_T_C,kv_initial_W_m2K,rp_initial_m,rp_powerlaw_n,source,license_tier\n"


def _table(tmp_path, text, encoding="utf-8"):
    path = tmp_path / "excipients.csv"
    path.write_bytes(text.encode(encoding) if isinstance(text, str) else text)
    return path


def _load(tmp_path, text):
    return load_excipient_properties(_table(tmp_path, text))


def test_module_surface():
    assert ref.__all__ == ["ExcipientEntry", "load_excipient_properties", "lookup_excipient"]
    assert ref._VALID_TIERS == ("L1", "L2", "L3", "L4")
    assert ref._DEFAULT_CSV == Path(ref.__file__).resolve().parents[3] / "data" / "excipient_properties.csv"
    # The packaged file sits in the package's data folder, so the wheel carries it.
    assert (resources.files("pelorand") / "data" / "excipient_properties.csv").is_file()


def test_packaged_table():
    table = load_excipient_properties()
    assert len(table) >= 10 and all(k == ref._normalise(k) for k in table)
    sucrose = table["sucrose"]
    assert (sucrose.Tg_prime_C, sucrose.collapse_T_C, sucrose.eutectic_T_C) == (-32.0, -32.0, None)
    assert table["mannitol_crystalline"].eutectic_T_C == -1.5 and table["mannitol_crystalline"].Tg_prime_C is None
    assert table["sodium_chloride"].eutectic_T_C == -21.2
    for entry in table.values():
        assert entry.source and entry.license_tier in ref._VALID_TIERS
        assert entry.rp_initial_m is None or 1e-6 < entry.rp_initial_m < 1e-4


def test_entry_record():
    e = ExcipientEntry("x", -30, None, None, 18.0, 2e-5, 1.0, "a; b", "L9")  # no tier check here
    assert e.to_dict() == {"name": "x", "Tg_prime_C": -30, "collapse_T_C": None, "eutectic_T_C": None,
                           "kv_initial_W_m2K": 18.0, "rp_initial_m": 2e-5, "rp_powerlaw_n": 1.0, "source": "a; b",
                           "license_tier": "L9"}
    assert list(e.to_dict()) == [f.name for f in dataclasses.fields(ExcipientEntry)]
    bare = ExcipientEntry(name="y")
    assert (bare.Tg_prime_C, bare.source, bare.license_tier) == (None, "", "L1")
    assert ExcipientEntry("y") == bare and hash(ExcipientEntry("y")) == hash(bare) and bare != e
    with pytest.raises(dataclasses.FrozenInstanceError):
        bare.name = "z"


def test_conversion_rules(tmp_path):
    table = _load(tmp_path, (
        "source,name,rp_initial_m,Tg_prime_C,license_tier,extra\n"     # any column order; others ignored
        '"Smith 2001; ""Jones""",  Sucrose-Plus ,1e-5, -32 ,l2,zzz\n'
        "\n"                                                             # empty lines are skipped
        'b,"Mannitol, crystalline",,inf, L3 ,\n'
        "c,Glycine,  ,nan,,\n"
        'd,"Two\nlines",2.5,1_0.5,L4,\n'
    ))
    assert list(table) == ["sucrose_plus", "mannitol,_crystalline", "glycine", "two\nlines"]
    s = table["sucrose_plus"]
    assert (s.name, s.rp_initial_m, s.Tg_prime_C, s.source, s.license_tier) == (
        "Sucrose-Plus", 1e-5, -32.0, 'Smith 2001; "Jones"', "L2")
    assert s.collapse_T_C is None and s.kv_initial_W_m2K is None  # missing columns read as empty cells
    assert table["mannitol,_crystalline"].Tg_prime_C == float("inf")
    assert table["mannitol,_crystalline"].license_tier == "L3" and table["glycine"].license_tier == "L1"
    assert table["glycine"].rp_initial_m is None
    assert table["two\nlines"].Tg_prime_C == 10.5


def test_later_rows_replace_earlier_ones_in_place(tmp_path):
    table = _load(tmp_path, HEADER + "Sucrose,-32,,,,,,,L1\nglycine,,,-3.5,,,,,\nsucrose,-33,,,,,,,L2\n")
    assert list(table) == ["sucrose", "glycine"]
    assert (table["sucrose"].name, table["sucrose"].Tg_prime_C) == ("sucrose", -33.0)


@pytest.mark.parametrize("cell, shown", [("L5", "L5"), ("   ", ""), ("x1", "X1")])
def test_invalid_tier(tmp_path, cell, shown):
    with pytest.raises(ValueError) as err:
        _load(tmp_path, HEADER + f" Sucrose ,n/a,,,,,,,{cell}\n")  # the tier is checked before any number
    assert str(err.value) == (f"Excipient 'Sucrose' has invalid license_tier '{shown}'; "
                              "expected one of ('L1', 'L2', 'L3', 'L4').")


def test_rows_without_a_name_are_skipped_unread(tmp_path):
    table = _load(tmp_path, HEADER + " ,oops,,,,,,,L9\nsucrose,-32,,,,,,,\n")
    assert list(table) == ["sucrose"]


@pytest.mark.parametrize("text", [
    HEADER,
    HEADER + "  ,-32,,,,,,,\n",
    "\ufeff" + HEADER + "sucrose,-32,,,,,,,\n",              # the byte-order mark stays in the first header
    HEADER.replace("name", "Name", 1) + "sucrose,-32,,,,,,,\n",
])
def test_no_entries(tmp_path, text):
    path = _table(tmp_path, text)
    with pytest.raises(ValueError) as err:
        load_excipient_properties(str(path))
    assert str(err.value) == f"No excipient entries found in {path}."


def test_read_errors_end_the_load_and_close_the_file(tmp_path, monkeypatch):
    opened, modes = [], []
    real_open = builtins.open

    def tracking_open(*args, **kwargs):
        modes.append((args[1:], kwargs))
        opened.append(real_open(*args, **kwargs))
        return opened[-1]

    monkeypatch.setattr(builtins, "open", tracking_open)
    with pytest.raises(ValueError, match="could not convert string to float: 'n/a'"):
        _load(tmp_path, HEADER + "sucrose,n/a,,,,,,,\n")
    assert opened[-1].closed and modes[-1] == (("r",), {"encoding": "utf-8", "newline": ""})
    with pytest.raises(UnicodeDecodeError):
        _load(tmp_path, HEADER.encode() + b"sucr\xffse,-32,,,,,,,\n")
    assert opened[-1].closed
    _load(tmp_path, HEADER + "sucrose,-32,,,,,,,\n")
    assert opened[-1].closed
    with pytest.raises(FileNotFoundError):
        load_excipient_properties(tmp_path / "missing.csv")


def test_normalised_lookup():
    table = load_excipient_properties()
    for name in ("Mannitol-Crystalline", "  mannitol crystalline ", "MANNITOL_CRYSTALLINE"):
        assert lookup_excipient(name, table=table) is table["mannitol_crystalline"]
    assert lookup_excipient("mannitol\tcrystalline", table=table) is None
    assert ref._normalise(" a  b-c ") == "a__b_c"
    assert lookup_excipient("SUCROSE") == table["sucrose"]  # no table: the packaged file, read again


def _keys(n):
    return {f"k{i:02d}": ExcipientEntry(f"k{i:02d}") for i in reversed(range(n))}


@pytest.mark.parametrize("n, listing", [
    (0, "[]"),
    (12, "[" + ", ".join(f"'k{i:02d}'" for i in range(12)) + "]"),
    (13, "[" + ", ".join(f"'k{i:02d}'" for i in range(12)) + "] ..."),
])
def test_strict_lookup_message(n, listing):
    with pytest.raises(KeyError) as err:
        lookup_excipient(" Unobtainium ", table=_keys(n), strict=True)
    assert err.value.args == (f"Unknown excipient ' Unobtainium '. Available: {listing}.",)
    assert lookup_excipient("unobtainium", table=_keys(n)) is None


def test_lookup_arguments_are_keyword_only():
    with pytest.raises(TypeError):
        lookup_excipient("sucrose", {}, True)


def test_the_entry_class_is_looked_up_before_the_cells_are_converted(tmp_path, monkeypatch):
    monkeypatch.delattr(ref, "ExcipientEntry")
    with pytest.raises(NameError, match="ExcipientEntry"):
        _load(tmp_path, HEADER + "sucrose,not a number,,,,,,,L1\n")
