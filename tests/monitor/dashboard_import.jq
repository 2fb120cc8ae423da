# jq -e -f dashboard_import.jq tq4-monitor-dashboard.json: true when the file
# is a dashboard that Grafana's Dashboards > Import takes as it is (valid
# JSON, one Prometheus data source asked for as the input DS_PROMETHEUS and
# named by every panel, query and variable, every panel type required) and
# when each of its queries can be narrowed to hosts and lines.
def ds: {"type": "prometheus", "uid": "${DS_PROMETHEUS}"};
(.__inputs == [{"name": "DS_PROMETHEUS", "label": "Prometheus",
                "description": .__inputs[0].description, "type": "datasource",
                "pluginId": "prometheus", "pluginName": "Prometheus"}])
and ([.__requires[] | select(.type == "datasource") | .id] == ["prometheus"])
and ([.__requires[] | select(.type == "grafana")] | length == 1)
and (.uid | type == "string") and (.title | type == "string")
and (.schemaVersion | type == "number")
and ([.. | objects | select(has("datasource")) | .datasource == ds] | all)
and ([.panels[] | .datasource, .targets[].datasource] | all(. == ds))
and ([.templating.list[] | .datasource] | all(. == ds))
and ([.templating.list[].name] == ["instance", "port", "adapter", "channel"])
and (([.panels[].type] | unique) - [.__requires[] | select(.type == "panel") | .id] == [])
and ([.panels[].id] | length == (unique | length))
and ([.panels[].targets[].expr | test("instance=~\"\\$instance\"") and test("port=~\"\\$port\"")] | all)
