// Fuel switching: the furnace's duty re-solved for other fuels (each burning
// its built-in composition) and for loss-free electric resistance heating,
// with annual energy, CO2 and cost from the packaged fuel reference table.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <string>

#include "combustion_binding.hpp"
#include "common/finite.hpp"
#include "common/type_checks.hpp"
#include "common/pyobjects.hpp"

namespace nb = nanobind;
using namespace nb::literals;

namespace pelorand::combustion {

namespace {

constexpr const char* kTable = "combustion_coefficients";

// float(cell) when the cell is true, else the default (None, "", 0 are empty).
nb::object cell_or(nb::handle row, const char* column, nb::handle empty) {
    nb::object cell = item(row, column);
    return py_truth(cell) ? nb::object(nb::float_(py_float(cell))) : nb::borrow(empty);
}

nb::dict fuel_reference_table() {
    nb::object load = import_from(import_now("pelorand.data.thermal_data_loader"), "load_thermal_table");
    nb::object rows = load(kTable);
    nb::object zero = nb::float_(0.0);
    nb::dict table;
    for (nb::handle row : rows) {
        nb::dict entry;
        entry["lhv_mj_kg"] = cell_or(row, "lhv_mj_kg", Py_None);
        entry["co2_factor_kg_per_kwh"] = cell_or(row, "co2_factor_kg_per_kwh", zero);
        entry["price_yuan_per_kwh"] = cell_or(row, "price_yuan_per_kwh", zero);
        entry["tad_ref_c"] = cell_or(row, "tad_ref_c", Py_None);
        entry["source"] = attr_of(row, "get")("source", "");
        table[item(row, "fuel_type")] = entry;
    }
    return table;
}

nb::dict scenario(nb::handle fuel, nb::handle is_current, nb::handle lhv, double input_kw, double annual_h,
                  nb::handle factor, nb::handle price, nb::handle source) {
    const double energy = input_kw * annual_h;
    nb::dict row;
    row["fuel"] = fuel;
    row["is_current"] = is_current;
    row["lhv_mj_kg"] = lhv;
    row["fuel_input_kw"] = input_kw;
    row["annual_energy_kwh"] = energy;
    row["co2_factor_kg_per_kwh"] = factor;
    row["annual_co2_tonne"] = energy / 1000.0 * as_number(factor);
    row["price_yuan_per_kwh"] = price;
    row["annual_cost_yuan"] = energy * as_number(price);
    row["source"] = source;
    return row;
}

// The scenario of a reference-table entry: its factor, price and source, read
// in the order the row holds them.
nb::dict entry_scenario(nb::handle fuel, nb::handle is_current, nb::handle lhv, double input_kw, double annual_h,
                        nb::handle entry) {
    nb::object factor = item(entry, "co2_factor_kg_per_kwh");
    nb::object price = item(entry, "price_yuan_per_kwh");
    nb::object source = item(entry, "source");
    return scenario(fuel, is_current, lhv, input_kw, annual_h, factor, price, source);
}

nb::dict electric_scenario(nb::handle run_falvorn, nb::handle design_input, nb::handle table, double annual_h) {
    nb::object breakdown = item(run_falvorn(design_input), "falvorn");
    // Resistance heating supplies the useful load and the wall loss, nothing else.
    const double useful = py_float(item(breakdown, "useful"));
    const double input_kw = useful + py_float(item(breakdown, "wall_loss"));
    return entry_scenario(nb::str("electric"), Py_False, Py_None, input_kw, annual_h, item(table, "electric"));
}

nb::dict fuel_scenario(nb::handle run_falvorn, nb::handle design_input, nb::handle table, nb::handle fuel,
                       nb::handle current, double annual_h) {
    nb::object compositions = mod("_FUEL_COMPOSITIONS");
    const int known = PySequence_Contains(compositions.ptr(), fuel.ptr());
    if (known < 0) throw nb::python_error();
    if (known == 0) {
        raise_value_error("no composition defined for fuel '" + py_format(fuel, "") + "'");
    }
    nb::dict update;
    update["fuel_type"] = fuel;
    update["fuel_composition"] = item(compositions, fuel);
    nb::object copy = attr_of(design_input, "model_copy")("update"_a = update);
    const double lhv = py_float(item(mod("run_combustion")(copy), "fuel_lhv_mj_kg"));
    const double input_kw = py_float(item(item(run_falvorn(copy), "falvorn"), "fuel_input"));
    nb::object is_current = nb::steal(PyObject_RichCompare(fuel.ptr(), current.ptr(), Py_EQ));
    if (!is_current.is_valid()) throw nb::python_error();

    nb::object entry = attr_of(table, "get")(fuel);
    if (entry.is_none()) {
        return scenario(fuel, is_current, nb::float_(lhv), input_kw, annual_h, nb::float_(0.0), nb::float_(0.0),
                        nb::str(""));
    }
    return entry_scenario(fuel, is_current, nb::float_(lhv), input_kw, annual_h, entry);
}

nb::dict fuel_switching_assessment(nb::handle design_input, nb::handle alternatives) {
    require_type(alternatives, alternatives.is_none() || PyList_Check(alternatives.ptr()),
                 "alternatives must be a list of fuel types or None");
    // Imported here: falvorn imports this module at its own import.
    nb::object run_falvorn = import_from(import_now("pelorand.suites.thermal.furnace.falvorn"), "run_falvorn");
    nb::object table = mod("_fuel_reference_table")();
    nb::object current = attr_of(design_input, "fuel_type");
    nb::object fuels = alternatives.is_none() ? nb::steal(PySequence_List(table.ptr())) : nb::borrow(alternatives);
    if (!fuels.is_valid()) throw nb::python_error();
    // Checked before any balance: a NaN would make every row's energy, CO2 and cost NaN.
    const double annual_h = finite_float_equals(attr_of(design_input, "annual_operating_hours"), "annual_operating_hours");

    nb::list rows;
    for (nb::handle fuel : fuels) {
        if (py_equals(fuel, "electric")) {
            rows.append(electric_scenario(run_falvorn, design_input, table, annual_h));
        } else {
            rows.append(fuel_scenario(run_falvorn, design_input, table, fuel, current, annual_h));
        }
    }
    // list.sort is stable and compares as Python does (NaN costs included).
    nb::object by_cost = import_now("operator").attr("itemgetter")("annual_cost_yuan");
    attr_of(rows, "sort")("key"_a = by_cost);

    nb::object current_row = item(rows, Py_ssize_t{0});
    for (nb::handle row : rows) {
        if (py_truth(item(row, "is_current"))) {
            current_row = nb::borrow(row);
            break;
        }
    }
    nb::dict out;
    out["scenarios"] = rows;
    out["current_fuel"] = current;
    out["current_annual_co2_tonne"] = py_float(item(current_row, "annual_co2_tonne"));
    out["current_annual_cost_yuan"] = py_float(item(current_row, "annual_cost_yuan"));
    return out;
}

}  // namespace

void bind_fuel_switching(nb::module_& m) {
    m.def("_fuel_reference_table", &fuel_reference_table,
          "The packaged fuel reference rows by fuel type: LHV, CO2 factor, price, reference flame temperature, "
          "source (read at every call).");
    m.def("fuel_switching_assessment", &fuel_switching_assessment, "design_input"_a.none(),
          "alternatives"_a.none() = nb::none(),
          "The furnace's duty with each alternative fuel and with electric heating: input power, annual energy, "
          "CO2 and cost, sorted by cost, with the current fuel's figures.");
}

}  // namespace pelorand::combustion
