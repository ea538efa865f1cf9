#!/usr/bin/env python3
"""Reads the Prometheus text format on standard input with prometheus_client's own parser and
prints every sample as `name{label="value",...} value`, one a line; a text the parser refuses
ends with an exception and a non-zero exit status."""
import sys

from prometheus_client.parser import text_string_to_metric_families

for family in text_string_to_metric_families(sys.stdin.read()):
    for sample in family.samples:
        labels = ",".join(f'{k}="{v}"' for k, v in sorted(sample.labels.items()))
        name = sample.name + ("{" + labels + "}" if labels else "")
        print(f"{family.type} {name} {sample.value:g}")
