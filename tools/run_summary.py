"""summary.json, the simulator's account of one run, read in one place.

The campaigns' figures, the PNG plots and the report take what they need of the file from here, so
that a change to its layout is made here alone: each class names the places of what it reads, and
everything that is missing or of the wrong type reads as None (or as an empty list), never as an
error. quad-gs's session.json has the same ground_station section and is read by the same class.
"""
import json
import os


def number(value):
    """value when it is a number (not a truth value), else None."""
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return None
    return value


def walk(data, path):
    """The value at path (keys of nested objects) in data, or None."""
    for step in path:
        if not isinstance(data, dict):
            return None
        data = data.get(step)
    return data


class Part:
    """A JSON object of the summary whose figures are found by name through PLACES."""

    PLACES = {}

    def __init__(self, data):
        self.data = data if isinstance(data, dict) else {}

    def get(self, name):
        return walk(self.data, self.PLACES[name])

    def shown(self, sections):
        """(name, value) of each of these keys that this part has, in that order."""
        return [(k, self.data[k]) for k in sections if k in self.data]

    def number(self, name):
        return number(self.get(name))

    def parts(self, name, kind):
        """The objects of the list at name, each read as kind; anything else in it is skipped."""
        items = self.get(name)
        if not isinstance(items, list):
            return []
        return [kind(item) for item in items if isinstance(item, dict)]


class Gust(Part):
    PLACES = {
        "speed_m_s": ("speed_m_s",),
        "max_deviation_m": ("max_deviation_m",),
        "recovery_s": ("back_within_0_15_m_after_s",),
    }


class HoldCommand(Part):
    PLACES = {
        "command": ("command",),
        "error_10_s_later_m": ("error_10_s_later_m",),
    }


class Hold(Part):
    """One stretch of automatic flight as the analysis judged it (tracking.automatic[i])."""

    PLACES = {
        "settled_rms_m": ("settled", "horizontal", "rms_m"),
        "settled_vertical_rms_m": ("settled", "vertical", "rms_m"),
        "settled_yaw_rms_deg": ("settled", "yaw", "rms_deg"),
        "whole_max_m": ("whole", "horizontal", "max_m"),
        "gusts": ("gusts",),
        "commands": ("commands",),
    }

    def gusts(self):
        return self.parts("gusts", Gust)

    def commands(self):
        return self.parts("commands", HoldCommand)


class StationCommand(Part):
    """A command the ground station sent, with its fate."""

    PLACES = {
        "command": ("command",),
        "value": ("value",),
        "text": ("text",),
        "state": ("state",),
        "response": ("response",),
        "first_sent_at": ("first_sent_at",),
        "due": ("due",),
        "acked_at": ("acked_at",),
    }


class Station(Part):
    """The ground station's section: its own clock counts from its start."""

    PLACES = {
        "gate_opened_at": ("gate_opened_at",),
        "commands": ("commands",),
        "commands_lost": ("commands_lost",),
        "updates_sent": ("position_updates", "sent"),
        "updates_acknowledged": ("position_updates", "acknowledged"),
        "log_received": ("log", "received"),
        "log_complete": ("log", "complete"),
        "log_damaged_packets": ("log", "damaged_packets"),
        "log_rows": ("log", "rows"),
        "log_declared_rows": ("log", "declared_rows"),
        "log_first_packet_at": ("log", "first_packet_at"),
        "log_last_packet_at": ("log", "last_packet_at"),
    }
    # Its figures the report shows as they stand.
    SHOWN = ["commands_sent", "commands_lost", "command_resends", "responses", "damaged_packets",
             "truncated_packets", "position_updates", "log"]

    def commands(self):
        return self.parts("commands", StationCommand)

    def log_whole(self):
        """The dump arrived whole: every declared row, no damaged packet."""
        return (bool(self.get("log_received")) and bool(self.get("log_complete"))
                and not self.get("log_damaged_packets")
                and self.get("log_rows") == self.get("log_declared_rows"))


class Summary(Part):
    """A whole summary.json (or quad-gs's session.json, which has its ground_station part)."""

    PLACES = {
        "scenario_name": ("scenario", "name"),
        "end_reason": ("end_reason",),
        "firmware_result": ("firmware_result",),
        "gate_open": ("phases", "gate_open"),
        "take_off": ("phases", "take_off"),
        "kill_switch": ("phases", "kill_switch"),
        "log_dump_start": ("phases", "log_dump_start"),
        "log_dump_end": ("phases", "log_dump_end"),
        "end": ("phases", "end"),
        "automatic": ("phases", "automatic"),
        "holds": ("tracking", "automatic"),
        "contacts": ("tracking", "contacts"),
        "manual_roll_max_deg": ("tracking", "manual_hover", "roll", "max_deg"),
        "manual_pitch_max_deg": ("tracking", "manual_hover", "pitch", "max_deg"),
        "console_error_lines": ("errors", "console_error_lines"),
        "sensor_failure_lines": ("errors", "console_sensor_failure_lines"),
        "uplink_bytes_lost": ("faults", "uplink", "lost"),
        "station": ("ground_station",),
    }
    # The sections that hold figures of the flight, in the order the report shows them (the rest
    # is the simulator's own bookkeeping).
    SHOWN = ["scenario", "end_reason", "seed", "tracking", "manual_hover", "led", "errors",
             "phases", "log", "mocap", "time"]
    # Of a session.json, beside its ground_station section.
    SESSION_SHOWN = ["end_reason", "exit_code", "seconds"]

    @classmethod
    def read(cls, path):
        """The summary at path; None when there is none, or it is not a JSON object."""
        if not os.path.exists(path):
            return None
        try:
            with open(path, encoding="utf-8") as f:
                value = json.load(f)
        except (OSError, ValueError):
            return None
        return cls(value) if isinstance(value, dict) else None

    def station(self):
        return Station(self.get("station"))

    def holds(self):
        return self.parts("holds", Hold)

    def automatic(self):
        """The stretches of automatic flight as (from, to), seconds since power-up."""
        spans = [(number(a.get("from")), number(a.get("to")))
                 for a in (self.get("automatic") or []) if isinstance(a, dict)]
        return [(a, b) for a, b in spans if a is not None and b is not None]

    def contact_speeds(self):
        """The speed of each contact with the ground, m/s."""
        contacts = self.get("contacts")
        if not isinstance(contacts, list):
            return []
        speeds = (number(c.get("speed_m_s")) for c in contacts if isinstance(c, dict))
        return [v for v in speeds if v is not None]
