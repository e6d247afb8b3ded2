"""What one virtual host of `scripts/lan` receives from another, counted and held back by nftables
in the receiving host's namespace: the sender's datagrams to this host and its stream bytes, and a
rule that drops some of what it sends. Dropped packets are not counted: the counts run after the
rule. The devices' beacons are left out of the datagrams (they go to the broadcast addresses and,
to a device already known, to its beacon port), so what is counted is the sound the hosts send."""

import subprocess

# Where the devices' beacons go, broadcast or to a known device.
BEACON_PORT = 45681


def _sh(*command, **options):
    return subprocess.run(command, check=True, capture_output=True, text=True, **options).stdout


class LinkFilter:
    def __init__(self, netns, sender_ip, table="parvolan_link"):
        self.netns, self.sender_ip, self.table = netns, sender_ip, table
        self._nft("-f", "-", input="""
table inet %s {
  chain faults { type filter hook input priority 0; policy accept; }
  chain counts { type filter hook input priority 10; policy accept;
    ip saddr %s meta pkttype host udp dport != %d counter
    ip saddr %s meta l4proto tcp counter
  }
}
""" % (table, sender_ip, BEACON_PORT, sender_ip))

    def _nft(self, *arguments, **options):
        return _sh("ip", "netns", "exec", self.netns, "nft", *arguments, **options)

    def counts(self):
        """Bytes received from the sender so far: datagrams, stream."""
        listed = self._nft("list", "chain", "inet", self.table, "counts")
        found = [int(line.split("bytes")[1].split()[0]) for line in listed.splitlines() if "counter packets" in line]
        return found[0], found[1]

    def set_rule(self, rule):
        """One nft rule (in words, such as "ip saddr 10.77.0.1 meta l4proto udp drop"), or None
        for none."""
        self._nft("flush", "chain", "inet", self.table, "faults")
        if rule:
            self._nft("add", "rule", "inet", self.table, "faults", *rule.split())

    def drop_datagrams(self):
        self.set_rule("ip saddr %s meta l4proto udp drop" % self.sender_ip)

    def close(self):
        subprocess.run(["ip", "netns", "exec", self.netns, "nft", "delete", "table", "inet", self.table],
                       capture_output=True)
