// pelorand.suites.pharma.lyophilization.reference: typical physical values of
// common freeze-drying excipients, from the packaged table
// pelorand/data/excipient_properties.csv, read on request (never at import).
//
// The file is read with Python's csv module and its values converted with
// float(), so quoting, line endings and number spellings follow Python's
// rules exactly; names and tiers are normalised with Python's str methods.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <string>

#include "common/module.hpp"
#include "common/module_setup.hpp"
#include "common/pyhelpers.hpp"
#include "common/pynumber.hpp"
#include "common/pyobjects.hpp"
#include "common/records.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using namespace pelorand;

namespace {

// These are CSV column names and also the second to seventh fields of ExcipientEntry, in that
// order. entry_from_row passes the values by position, so a change of order here without one in
// the record would put numbers into the wrong fields.
constexpr const char* kNumericColumns[] = {"Tg_prime_C",       "collapse_T_C", "eutectic_T_C",
                                           "kv_initial_W_m2K", "rp_initial_m", "rp_powerlaw_n"};
constexpr std::size_t kShownKeys = 12;

// bind(m) in the module setup must run before a function uses this. The default path, the tiers
// and the helpers are fetched from it by name at the time of the call.
ModuleNamespace g_module;

nb::object call_method(nb::handle obj, const char* name) { return attr_of(obj, name)(); }

// row.get(column) or "" (a missing column and a short row both give None).
nb::object cell(nb::handle row, const char* column) {
    nb::object value = attr_of(row, "get")(nb::str(column));
    return py_truth(value) ? value : nb::object(nb::str(""));
}

nb::object normalise(nb::handle name) {
    // Stripping comes first, so outer blanks do not turn into underscores: " Poly-Vinyl Alcohol "
    // becomes "poly_vinyl_alcohol". Inner blanks are replaced one for one, so two in a row give
    // two underscores.
    nb::object key = call_method(call_method(name, "strip"), "lower");
    key = attr_of(key, "replace")(" ", "_");
    return attr_of(key, "replace")("-", "_");
}

// Blank: None; otherwise float() of the stripped text (ValueError for text
// that is not a number).
nb::object numeric_cell(nb::handle row, const char* column) {
    nb::object text = call_method(cell(row, column), "strip");
    // Tested after strip, so a cell holding nothing but blanks counts as no value, while "0" is
    // kept as 0.0.
    if (!py_truth(text)) return nb::none();
    PyObject* value = PyFloat_FromString(text.ptr());
    if (!value) throw nb::python_error();
    return nb::steal(value);
}

nb::object entry_from_row(nb::handle row, const nb::object& name) {
    nb::object tier_cell = attr_of(row, "get")(nb::str("license_tier"));
    // The default applies to a missing or empty cell. A cell with " l2 " is stripped and
    // upper-cased to "L2" and accepted.
    if (!py_truth(tier_cell)) tier_cell = nb::str("L1");
    nb::object tier = call_method(call_method(tier_cell, "strip"), "upper");
    nb::object valid = g_module.get("_VALID_TIERS");
    // Three outcomes: 1 for found, 0 for not found and -1 for a comparison that raised, so the
    // error has to be handled before the result is read as a yes or no.
    const int known = PySequence_Contains(valid.ptr(), tier.ptr());
    if (known < 0) throw nb::python_error();
    if (!known) {
        const std::string name_text = py_str(name);
        const std::string tier_text = py_str(tier);
        raise_value_error("Excipient '" + name_text + "' has invalid license_tier '" + tier_text +
                          "'; expected one of " + py_str(valid) + ".");
    }
    // ExcipientEntry(name, <six numbers>, source, tier): the class, then the cells in order.
    nb::object entry_cls = g_module.get("ExcipientEntry");
    nb::list args;
    args.append(name);
    for (const char* column : kNumericColumns) args.append(numeric_cell(row, column));
    args.append(call_method(cell(row, "source"), "strip"));
    args.append(tier);
    return entry_cls(*args);
}

void read_rows(nb::handle file, nb::dict& table) {
    nb::object reader = nb::module_::import_("csv").attr("DictReader")(file);
    for (nb::handle row : reader) {
        nb::object name = call_method(cell(row, "name"), "strip");
        // Rows without a name are skipped before their other cells are read, so a bad number or
        // tier there does not stop the load.
        if (!py_truth(name)) continue;
        nb::object entry = entry_from_row(row, name);
        // Two names with the same normalised form share a key and the later row wins. Storing
        // under _normalise is also what lets lookup_excipient find the entry, since it builds its
        // key with the same function.
        table[g_module.get("_normalise")(name)] = entry;
    }
}

nb::dict load_excipient_properties(nb::handle csv_path) {
    nb::object path = csv_path.is_none() ? g_module.get("_DEFAULT_CSV")
                                         : nb::module_::import_("pathlib").attr("Path")(csv_path);
    nb::dict table;
    // newline="" hands line endings to the csv module untranslated, so line breaks inside quoted
    // cells survive as written.
    nb::object file =
        nb::module_::import_("builtins").attr("open")(path, "r", "encoding"_a = "utf-8", "newline"_a = "");
    try {
        read_rows(file, table);
    } catch (...) {
        // The read's own error is the one reported; a failing close is not.
        PyObject *type, *value, *traceback;
        // An error still pending is set aside, because close() must not be called with one set,
        // and put back afterwards. PyErr_Restore takes the three references over, so none is
        // released here.
        PyErr_Fetch(&type, &value, &traceback);
        PyObject* closed = PyObject_CallMethod(file.ptr(), "close", nullptr);
        if (closed) Py_DECREF(closed); else PyErr_Clear();
        PyErr_Restore(type, value, traceback);
        throw;
    }
    call_method(file, "close");
    // A file with a header only, or with no named row, is treated as an error and not as an empty
    // table.
    if (PyDict_GET_SIZE(table.ptr()) == 0) raise_value_error("No excipient entries found in " + py_str(path) + ".");
    return table;
}

nb::object lookup_excipient(nb::handle name, nb::handle table_obj, nb::handle strict) {
    // A table passed in must have keys in normalised form, as load_excipient_properties makes
    // them; the name is normalised below, the table's keys are not.
    nb::object table = table_obj.is_none() ? nb::object(g_module.get("load_excipient_properties")())
                                           : nb::borrow(table_obj);
    nb::object key = g_module.get("_normalise")(name);
    nb::object entry = attr_of(table, "get")(key);
    if (entry.is_none() && py_truth(strict)) {
        nb::list keys = nb::borrow<nb::list>(nb::module_::import_("builtins").attr("sorted")(table));
        const std::size_t n = length_of(keys);
        // With 12 keys or fewer the message lists them and ends without dots; with 13 it shows the
        // first 12 in sorted order followed by " ...".
        nb::object shown =
            nb::steal(PyList_GetSlice(keys.ptr(), 0, static_cast<Py_ssize_t>(kShownKeys < n ? kShownKeys : n)));
        if (!shown.is_valid()) throw nb::python_error();
        const std::string more = n > kShownKeys ? " ..." : "";
        const std::string name_text = py_str(name);
        const std::string message = "Unknown excipient '" + name_text + "'. Available: " + py_str(shown) + more + ".";
        raise_key_error(nb::str(message.c_str()));
    }
    return entry;
}

}  // namespace

PELORAND_MODULE(reference, m) {
    install_error_translator();
    g_module.bind(m);
    m.doc() =
        "Typical physical values of freeze-drying excipients, starting values and bounds for calibration (literature "
        "values scatter by a few °C).\n\n"
        "Sources of the packaged table (citation keys of its 'source' column):\n"
        "  LevineSlade1986: H. Levine, L. Slade, Carbohydr. Polym. 6, 213-244 (1986): Tg' of sugars and polyols.\n"
        "  LevineSlade1988: H. Levine, L. Slade, Cryo-Letters 9, 21-63 (1988): Tg' of polymers (PVP).\n"
        "  TangPikal2004: X. Tang, M. J. Pikal, Pharm. Res. 21, 191-200 (2004): collapse and eutectic temperatures.\n"
        "  PikalRoyShah1984: M. J. Pikal, M. L. Roy, S. Shah, J. Pharm. Sci. 73, 1224-1237 (1984): Kv of tubing "
        "vials at primary-drying pressures.\n"
        "  CRC: CRC Handbook of Chemistry and Physics, NaCl-water eutectic.\n"
        "The pore radii and power-law exponents are typical starting values: 2e-5 m and 1.0 for amorphous cakes, "
        "1.5 times that radius and a sub-linear 0.8 for crystalline ones.\n\n"
        "License tiers: L1 handbook data; L2 values from peer-reviewed papers and reviews; L3 estimates; L4 "
        "placeholders to be replaced by measurements.";

    nb::object path = nb::module_::import_("pathlib").attr("Path")(m.attr("__file__"));
    nb::object parents = attr_of(call_method(path, "resolve"), "parents");
    // parents[0] is the directory of the module file, so for a module in
    // pelorand/suites/pharma/lyophilization index 3 is pelorand, which holds data. Moving the
    // module to another depth requires another index.
    m.attr("_DEFAULT_CSV") = py_div(py_div(parents[nb::int_(3)], nb::str("data")), nb::str("excipient_properties.csv"));
    m.attr("_VALID_TIERS") = nb::make_tuple("L1", "L2", "L3", "L4");

    nb::object none = nb::none();
    // None as the default of the numeric fields matches what numeric_cell returns for a blank
    // cell.
    make_record(m, "ExcipientEntry",
                {{"name", "str"},
                 {"Tg_prime_C", "float | None", RecordDefault::Value, none},
                 {"collapse_T_C", "float | None", RecordDefault::Value, none},
                 {"eutectic_T_C", "float | None", RecordDefault::Value, none},
                 {"kv_initial_W_m2K", "float | None", RecordDefault::Value, none},
                 {"rp_initial_m", "float | None", RecordDefault::Value, none},
                 {"rp_powerlaw_n", "float | None", RecordDefault::Value, none},
                 {"source", "str", RecordDefault::Value, nb::str("")},
                 {"license_tier", "str", RecordDefault::Value, nb::str("L1")}},
                "One excipient: Tg' and collapse and eutectic temperatures (°C), a starting Kv (W/(m²·K)), pore "
                "radius (m) and power-law exponent of the dried-layer resistance, citation keys and data tier.",
                {true, true});

    // read_rows and lookup_excipient fetch this by name from the module, so it must stay
    // registered although set_all leaves it out.
    m.def("_normalise", &normalise, "name"_a.none(),
          "Lookup key of a name: stripped, lower-case, spaces and hyphens as underscores.");
    m.def("load_excipient_properties", &load_excipient_properties, "csv_path"_a.none() = nb::none(),
          "The excipient table of the packaged file (or csv_path) as {normalised name: ExcipientEntry}.");
    m.def("lookup_excipient", &lookup_excipient, "name"_a.none(), nb::kw_only(), "table"_a.none() = nb::none(),
          "strict"_a.none() = false,
          "The entry for name (case, blanks, spaces, hyphens and underscores ignored), None when unknown; strict: "
          "KeyError instead. Without a table the packaged file is read on each call.");

    set_all(m, {"ExcipientEntry", "load_excipient_properties", "lookup_excipient"});
}
